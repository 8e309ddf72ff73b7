// The tellurin runner as a user runs it: the built binary with its options,
// standard input, standard output, standard error and exit code.
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "boardservice/svcdata.h"
#include "tests/support/log_split.h"
#include "tests/support/program_run.h"
#include "tests/support/tellurin_run.h"

namespace {

const char kTelsvcBanner[] = "TELSVC v1.01 for Tellurin, Copyright (c) 1997 Amberlane\n";
const char kBanner[] = "TELDEMO.EXE Example QuickBasic program for Amberlane Tellurin\r\n";
const char kPrompt[] = "Type some keys to send over COM2.  Press '!' to quit...\r\n";
const char kRefusal[] = "This program runs only on the Amberlane Tellurin\r\n";
// What the runner reports for TELSVC: the paragraphs of its image layout.
const std::string kResident = "tellurin: telsvc: resident, " + std::to_string(telsvc::RESIDENT_PARAGRAPHS) +
                              " paragraphs (" + std::to_string(telsvc::RESIDENT_PARAGRAPHS * 16) +
                              " bytes), exit code 0\n";
const char kDemoEnded[] = "tellurin: teldemo: ended with exit code 0\n";

using testsupport::Ran;
using testsupport::run_tellurin;

class Runner : public testing::Test {
 protected:
  std::string script(const std::string& text) { return dir.write("run.script", text); }
  testsupport::TempDir dir;
};

TEST_F(Runner, TelsvcAloneGoesResidentAndSaysHowBig) {
  Ran r = run_tellurin({"telsvc"}, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kTelsvcBanner);
  EXPECT_EQ(r.err, kResident);
}

// Both programs through: keys typed and echoed by the peer on COM2, bytes
// the peer sends of its own, the converter's table and the PIO registers.
constexpr const char* kBothProgramsScript =
    "expect \"Press '!' to quit...\"\n"
    "type hello\n"
    "send \\r\\xFF!\n"
    "wait 0.1\n"
    "type !\n"
    "expect \"ADC ch  2 \"\n"
    "key f1\n"
    "expect PDATA0\n";

TEST_F(Runner, ScriptedRunOfBothProgramsGivesThisOutputExactly) {
  std::string s = script(kBothProgramsScript);
  Ran r = run_tellurin({"--script=" + s, "--adc=1:1.5", "--adc=2:4.998V", "--com2=sim", "telsvc", "teldemo"}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  // The peer's own bytes come first, then the echo of what was typed; the
  // 0xFF is never written.
  EXPECT_EQ(r.out, std::string(kTelsvcBanner) + kBanner + kPrompt + "\r!hello" +
                       "Strike a key to continue...\r\n"
                       "ADC ch  0  =  .3124992  V, hex = 100\r\n"
                       "ADC ch  1  =  1.50024  V, hex = 4CD\r\n"
                       "ADC ch  2  =  4.997546  V, hex = FFE\r\n"
                       "PIOMODE0 = 1000\r\n"
                       "PDIR0 = EC0F\r\n"
                       "PDATA0 = EFFF\r\n");
  EXPECT_EQ(r.err, kResident + kDemoEnded);
}

// The simulated peer's bytes are logged as a real line's: what it sends of
// its own and its echo of what the board sent; with the sent direction, the
// board's bytes too. A bad start (an unknown program) leaves no log made.
TEST_F(Runner, SessionLogHoldsThePeersBytes) {
  std::string s = script(kBothProgramsScript);
  const struct {
    const char* com2;
    bool with_sent;
    std::string received, sent;
  } cases[] = {
      {"--com2=sim", false, "\r\xFF!hello", ""},
      {"--com2=sim", true, "\r\xFF!hello", "hello"},
      {"--com2=silent", true, "\r\xFF!", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com2);
    std::vector<std::string> args{"--script=" + s, c.com2, "--log=session.log", "telsvc", "teldemo"};
    if (c.with_sent) args.insert(args.begin(), "--log-sent");
    Ran r = run_tellurin(args, "");
    EXPECT_EQ(r.code, 0) << r.err;
    std::string log = dir.read("session.log");
    unlink("session.log");
    if (!c.with_sent) {
      EXPECT_EQ(log, c.received);
      continue;
    }
    testsupport::LogSplit both = testsupport::split_log(log);
    EXPECT_TRUE(both.ok) << log;
    EXPECT_EQ(both.received, c.received);
    EXPECT_EQ(both.sent, c.sent);
  }
  Ran bad = run_tellurin({"--log=session.log", "telsvc", "nosuch"}, "");
  EXPECT_EQ(bad.code, 2);
  EXPECT_FALSE(dir.exists("session.log"));
}

TEST_F(Runner, StandardInputBytesAreTheKeys) {
  Ran echo = run_tellurin({"telsvc", "teldemo"}, "abc!x");
  EXPECT_EQ(echo.code, 0) << echo.err;
  EXPECT_NE(echo.out.find(std::string(kPrompt) + "abcStrike a key to continue...\r\n"), std::string::npos) << echo.out;
  EXPECT_NE(echo.out.find("PDATA0 = EFFF\r\n"), std::string::npos);

  Ran silent = run_tellurin({"--com2=silent", "telsvc", "teldemo"}, "abc!x");
  EXPECT_EQ(silent.code, 0) << silent.err;
  EXPECT_NE(silent.out.find(std::string(kPrompt) + "Strike a key to continue...\r\n"), std::string::npos)
      << "no local echo, and a silent peer sends nothing";
}

struct IdentCase {
  const char* what;
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
};

class RunnerIdent : public testing::TestWithParam<IdentCase> {};

TEST_P(RunnerIdent, BoardIdentificationAsGiven) {
  testsupport::TempDir dir;
  const IdentCase& c = GetParam();
  Ran r = run_tellurin(c.args, "!x");
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

const std::string kWrongBoard =
    std::string(kTelsvcBanner) + "Error:  this program is for the Amberlane Tellurin only.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerIdent,
    testing::Values(
        IdentCase{"default_tellurin", {"telsvc"}, 0, kTelsvcBanner, kResident},
        IdentCase{"tellurin_given", {"--ident=44FD", "telsvc"}, 0, kTelsvcBanner, kResident},
        IdentCase{"lower_case_hex", {"--ident=44fd", "telsvc"}, 0, kTelsvcBanner, kResident},
        IdentCase{"wexmoor", {"--ident=43FD", "telsvc"}, 1, kWrongBoard, "tellurin: telsvc: ended with exit code 1\n"},
        IdentCase{"any_word", {"--ident=1234", "telsvc"}, 1, kWrongBoard, "tellurin: telsvc: ended with exit code 1\n"},
        IdentCase{"failing_call_installs", {"--ident=fail", "telsvc"}, 0, kTelsvcBanner, kResident},
        IdentCase{"wexmoor_both",
                  {"--ident=43FD", "telsvc", "teldemo"},
                  0,
                  kWrongBoard + kBanner + kRefusal,
                  "tellurin: telsvc: ended with exit code 1\n" + std::string(kDemoEnded)},
        IdentCase{"failing_call_demo_refuses",
                  {"--ident=fail", "telsvc", "teldemo"},
                  0,
                  std::string(kTelsvcBanner) + kBanner + kRefusal,
                  kResident + kDemoEnded},
        IdentCase{"demo_without_service",
                  {"teldemo"},
                  0,
                  std::string(kBanner) + "Error: TELSVC is not resident\r\n",
                  kDemoEnded}),
    [](const testing::TestParamInfo<IdentCase>& i) { return i.param.what; });

struct BadCase {
  const char* what;
  std::vector<std::string> args;
  const char* named;  // what the message must name
};

class RunnerBadOption : public testing::TestWithParam<BadCase> {};

TEST_P(RunnerBadOption, ClearMessageAndExitTwo) {
  testsupport::TempDir dir;
  dir.write("bad.script", "type a\nfrobnicate\n");
  dir.write("send.script", "type a\nsend hi\n");
  dir.write("pin.script", "pin 40 1\n");
  dir.write("pinlevel.script", "pin 4\n");
  dir.write("adc.script", "adc 3 =100\nadc 9 1.0\n");
  dir.write("adcvalue.script", "adc 3 =1.5\n");
  mkdir("adir", 0755);
  const BadCase& c = GetParam();
  Ran r = run_tellurin(c.args, "");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "") << "nothing runs";
  EXPECT_EQ(r.err.compare(0, 10, "tellurin: "), 0) << r.err;
  EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerBadOption,
    testing::Values(BadCase{"unknown_option", {"--frob", "telsvc"}, "--frob"},
                    BadCase{"ident_not_hex", {"--ident=44FG", "telsvc"}, "--ident=44FG"},
                    BadCase{"ident_too_long", {"--ident=12345", "telsvc"}, "--ident=12345"},
                    BadCase{"ident_empty", {"--ident=", "telsvc"}, "--ident="},
                    BadCase{"com2_empty", {"--com2=", "telsvc"}, "--com2="},
                    BadCase{"com2_bad_port", {"--com2=tcp:h:99999", "telsvc"}, "no valid port"},
                    // One name for COM2's line: --com2.
                    BadCase{"line_is_not_an_option", {"--line=pty", "telsvc"}, "--line"},
                    // The echoing peer is sim; any other word is a device's path.
                    BadCase{"com2_echo_is_a_path", {"--com2=echo", "telsvc"}, "cannot open the line echo"},
                    BadCase{"help_takes_no_value", {"--help=x", "telsvc"}, "--help"},
                    BadCase{"script_is_a_directory", {"--script=adir", "teldemo"}, "adir: Is a directory"},
                    BadCase{"send_on_a_real_line",
                            {"--com2=listen:0", "--script=send.script", "teldemo"},
                            "send.script:2: send needs the simulated peer on COM2 (--com2=sim or --com2=silent)"},
                    BadCase{"adc_channel", {"--adc=8:1.0", "telsvc"}, "--adc=8:1.0"},
                    BadCase{"adc_volts", {"--adc=3:lots", "telsvc"}, "--adc=3:lots"},
                    BadCase{"adc_form", {"--adc=3", "telsvc"}, "--adc=3"},
                    BadCase{"adc_counts_fraction", {"--adc=3=20.5", "telsvc"}, "--adc=3=20.5"},
                    BadCase{"adc_counts_too_big", {"--adc=3=65536", "telsvc"}, "--adc=3=65536"},
                    BadCase{"pio_line", {"--pio=32:1", "telsvc"}, "--pio=32:1: \"32\" is no PIO line (0 to 31)"},
                    BadCase{"pio_busy_line",
                            {"--pio=18:0", "telsvc"},
                            "--pio=18:0: PIO 18 is the converter's busy line: the converter drives it"},
                    BadCase{"pio_level", {"--pio=5:2", "telsvc"}, "--pio=5:2: \"2\" is no level (0 or 1)"},
                    BadCase{"pio_form", {"--pio=5", "telsvc"}, "--pio=5: expected PIN:0 or PIN:1"},
                    BadCase{"script_pin", {"--script=pin.script", "telsvc"}, "pin.script:1: \"40\" is no PIO line"},
                    BadCase{"script_pin_level",
                            {"--script=pinlevel.script", "telsvc"},
                            "pinlevel.script:1: pin needs a PIO line and a level: pin PIN 0|1"},
                    BadCase{"script_adc",
                            {"--script=adc.script", "telsvc"},
                            "adc.script:2: \"9\" is no converter channel (0 to 7)"},
                    BadCase{"script_adc_value",
                            {"--script=adcvalue.script", "telsvc"},
                            "adcvalue.script:1: \"=1.5\" is neither volts (2.5) nor =COUNTS (=2048, 0 to 65535)"},
                    BadCase{"no_program", {"--ident=44FD"}, "no program"},
                    BadCase{"unknown_program", {"telsvc", "wexlink"}, "wexlink"},
                    BadCase{"missing_script", {"--script=none.script", "teldemo"}, "none.script"},
                    BadCase{"bad_script_line", {"--script=bad.script", "teldemo"}, "bad.script:2"},
                    BadCase{"time_limit", {"--time-limit=soon", "teldemo"}, "--time-limit=soon"},
                    BadCase{"log_empty", {"--log=", "telsvc"}, "--log="},
                    BadCase{"log_sent_without_log", {"--log-sent", "telsvc"}, "--log-sent needs --log=FILE"},
                    BadCase{"log_cannot_be_opened",
                            {"--log=adir/none/s.log", "telsvc"},
                            "cannot open the session log adir/none/s.log: No such file or directory"},
                    BadCase{"no_lock_takes_no_value", {"--no-lock=1", "telsvc"}, "--no-lock"}),
    [](const testing::TestParamInfo<BadCase>& i) { return i.param.what; });

TEST_F(Runner, ConverterInputsInVoltsOrCounts) {
  std::string s = script("type !\nexpect \"ADC ch  3 \"\ntype x\nexpect PDATA0\n");
  Ran r = run_tellurin(
      {"--script=" + s, "--adc=0=2048", "--adc=1:2.5", "--adc=2=1.5V", "--adc=3=65535", "telsvc", "teldemo"}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("ADC ch  0  =  2.499994  V, hex = 800\r\n"
                       "ADC ch  1  =  2.499994  V, hex = 800\r\n"
                       "ADC ch  2  =  1.50024  V, hex = 4CD\r\n"
                       "ADC ch  3  = -.0012207  V, hex = FFFF\r\n"),
            std::string::npos)
      << r.out;
}

// A board program waiting for a pin and then following a converter channel:
// the script changes both while it runs; --pio sets the pin before it starts.
TEST_F(Runner, PinsAndConverterInputsChangeWhileAProgramRuns) {
  std::ifstream bin(std::string(BOARDKIT_BINARY_DIR) + "/guest/pinwait.bin", std::ios::binary);
  ASSERT_TRUE(bin.good());
  const std::string program =
      dir.write("PINWAIT.COM", std::string(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>()));
  const std::string s = script(
      "expect \"waiting for PIO 5\"\n"
      "wait 0.05\n"
      "pin 5 0\n"
      "expect \"PIO 5 low\"\n"
      "wait 0.01\n"
      "adc 3 =1000\n"
      "wait 0.01\n"
      "adc 3 2.5\n");
  Ran r = run_tellurin({"--script=" + s, program}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "waiting for PIO 5\r\nPIO 5 low\r\n0700\r\n03E8\r\n0800\r\n");
  EXPECT_EQ(r.err, "tellurin: PINWAIT.COM: ended with exit code 0\n");

  const std::string s2 = script("wait 0.01\nadc 3 2.5V\n");
  r = run_tellurin({"--script=" + s2, "--pio=5:0", "--pio=7:1", program}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "waiting for PIO 5\r\nPIO 5 low\r\n0700\r\n0800\r\n") << "low from the start";
}

TEST_F(Runner, HelpListsTheOptions) {
  Ran r = run_tellurin({"--help"}, "");
  EXPECT_EQ(r.code, 0);
  for (const char* opt : {"--ident=", "--com2=sim", "--com2=silent", "--com2=pty", "--com2=PATH",
                          "--com2=tcp:HOST:PORT", "--com2=listen:PORT", "--log=FILE", "--log-sent", "--no-lock",
                          "--adc=CH:VOLTS", "--pio=PIN:0|1", "--script=", "telsvc", "teldemo"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(r.out.find("--line"), std::string::npos) << "no option of that name";
}

TEST_F(Runner, ExpectNotMetEndsTheRunWithExitThree) {
  std::string s = script("expect \"no such text\" 0.5\n");
  Ran r = run_tellurin({"--script=" + s, "telsvc", "teldemo"}, "");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            kResident + "tellurin: teldemo: " + s + ":1: the console did not show \"no such text\" within 0.5 s\n");
}

TEST_F(Runner, ProgramWaitingForeverIsStoppedWithExitFive) {
  // The echo stage waits for '!' that never comes.
  Ran r = run_tellurin({"telsvc", "teldemo"}, "ab");
  EXPECT_EQ(r.code, 5);
  EXPECT_NE(r.err.find("tellurin: teldemo: the emulated board stopped: "), std::string::npos) << r.err;
}

// COM2 on a pseudo-terminal in real time: this test is the peer on its other
// side, answering what the board sends in upper case.
TEST_F(Runner, PtyLineCarriesBytesBothWays) {
  std::string s = script(
      "expect \"Press '!' to quit...\"\n"
      "type hi\n"
      "expect HI 20\n"
      "type !\n"
      "expect \"ADC ch  1 \" 20\n"
      "type x\n");
  int peer = -1;
  std::string from_board;
  Ran r = run_tellurin({"--com2=pty", "--log=com2.log", "--script=" + s, "telsvc", "teldemo"}, "",
                       [&](const std::string& err) {
                         const std::string tag = "tellurin: COM2 is on ";
                         std::size_t at = err.find(tag);
                         if (peer < 0 && at != std::string::npos) {
                           std::size_t end = err.find('\n', at);
                           if (end == std::string::npos) return;
                           std::string path = err.substr(at + tag.size(), end - at - tag.size());
                           peer = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                           ASSERT_GE(peer, 0) << path << ": " << std::strerror(errno);
                         }
                         if (peer < 0) return;
                         char buf[64];
                         ssize_t n = read(peer, buf, sizeof buf);
                         for (ssize_t i = 0; i < n; ++i) {
                           from_board += buf[i];
                           char up = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[i])));
                           if (write(peer, &up, 1) != 1) ADD_FAILURE() << "writing to the pty";
                         }
                       });
  if (peer >= 0) close(peer);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(from_board.substr(0, 2), "hi") << "the keys went out on COM2, no more than they were";
  EXPECT_NE(r.out.find(std::string(kPrompt) + "HI"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PDATA0 = "), std::string::npos) << r.out;
  // The log holds what the peer answered, as far as the board took it in
  // before it ended.
  std::string answered;
  for (char ch : from_board) answered += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string log = dir.read("com2.log");
  EXPECT_EQ(log.compare(0, 2, "HI"), 0) << log;
  EXPECT_EQ(log, answered.substr(0, log.size()));
}

}  // namespace
