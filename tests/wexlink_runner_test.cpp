// The built `wexlink` runner as a user starts it: scripted runs against the
// simulated board in virtual time, option and line faults, a real terminal
// (tmux), and real lines (pty, tty device, TCP) with a small peer in the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/line/line_lock.h"
#include "host/lib/line/tty_rate.h"
#include "tests/support/log_split.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/termios_check.h"
#include "tests/support/wexlink_child.h"
#include "tests/support/runner_path.h"

namespace {

using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kWexlink = testsupport::runner_path("wexlink");
const std::string kTellurin = testsupport::runner_path("tellurin");
const char* const kStatusLine = " WEXLINK v1.0: AltU-upload  AltD-download  AltC-clear screen  AltX-quit";

using testsupport::WexlinkChild;
using Child = WexlinkChild;

struct Ran {
  int code;
  std::string out, err;
};

Ran run(const std::vector<std::string>& args, int seconds = 60) {
  Child c(args);
  int code = c.wait(seconds);
  return {code, c.out, c.err};
}

// Reads from fd until the bytes seen contain text; false at the deadline.
bool read_until(int fd, const std::string& text, int seconds, std::string* seen) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (seen->find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) seen->append(buf, static_cast<std::size_t>(n));
    if (n == 0) return false;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  return true;
}

void write_all(int fd, const std::string& s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// The far side of the pseudo-terminal a runner started with --line=pty
// names on standard error, opened; -1 (and the test failed) when it names none.
int open_pty_line(Child& c) {
  const std::string prefix = "wexlink: the line is the pseudo-terminal ";
  if (!c.wait_stderr("\n", 20) || c.err.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "no pseudo-terminal named: " << c.err;
    return -1;
  }
  std::string path = c.err.substr(prefix.size(), c.err.find('\n') - prefix.size());
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) ADD_FAILURE() << "cannot open " << path;
  return fd;
}

// The far side of the runner's pty line, raw, once WEXLINK has typed the
// download command "sx part.bin" on it; -1 (and the test failed) otherwise.
int download_command_on_pty(Child& c) {
  int peer = open_pty_line(c);
  if (peer < 0) return -1;
  termios t{};
  tcgetattr(peer, &t);
  cfmakeraw(&t);
  tcsetattr(peer, TCSANOW, &t);
  std::string seen;
  if (!read_until(peer, "sx part.bin\r", 20, &seen)) {
    ADD_FAILURE() << "no download command: " << seen;
    close(peer);
    return -1;
  }
  return peer;
}

// ---- scripted runs against the simulated board (virtual time) ----

TEST(WexlinkRunnerTest, ScriptTypesALineSeesTheEchoAndQuitsWithAltX) {
  TempDir dir;
  dir.write("s.txt",
            "# wait for the status line, then talk to the board\n"
            "expect AltX-quit\n"
            "type hello\\r\n"
            "expect \"wexmoor> hello\" 5\n"
            "expect \"unknown command\" 5\n"
            "key alt-x\n");
  Ran r = run({"--headless", "--script=s.txt", "--dump-screen=screen.txt", "--board-dir=board"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string dump = dir.read("screen.txt");
  // 25 rows, the typed line echoed by the board, row 25 cleared by WEXLINK's exit.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 25) << dump;
  EXPECT_NE(dump.find("\nwexmoor> hello\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("AltX-quit"), std::string::npos) << dump;
  EXPECT_EQ(dump.substr(dump.size() - 2), "\n\n");
  EXPECT_TRUE(dir.exists("board"));
}

TEST(WexlinkRunnerTest, ArgumentsGoToWexlinkAndItsExitCodeIsTheRunners) {
  TempDir dir;
  // The PC identifying as a Wexmoor board: WEXLINK refuses with exit code 1.
  Ran refused = run({"--headless", "--ident=0x43FD", "/?"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "This program is not for the Wexmoor");
  // Help from WEXLINK itself, its own path shown as a DOS program.
  Ran help = run({"--headless", "/?"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage:  WEXLINK.EXE <filespec> [options]"), std::string::npos) << help.out;
  // The word in hexadecimal without 0x; a lone -- hands on even arguments that look like the runner's.
  Ran after = run({"--headless", "--ident=43fd", "--", "--bogus"});
  EXPECT_EQ(after.code, 1) << after.err;
}

TEST(WexlinkRunnerTest, ExpectTimeOutPrintsTheScreenAndExits3) {
  TempDir dir;
  dir.write("s.txt", "expect AltX-quit\ntype abc\nexpect \"never shown\" 0.5\n");
  Ran r = run({"--headless", "--script=s.txt", "--board-dir=b"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("wexlink: s.txt:3: the screen did not show \"never shown\" within 0.5 s; it shows:\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("wexmoor> abc"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kStatusLine), std::string::npos) << r.err;
}

// A download past the file size limit (ulimit -f) does not end the runner by
// SIGXFSZ: the write fails, the program goes on and ends as it would.
TEST(WexlinkRunnerTest, DownloadPastTheFileSizeLimitLeavesTheRunnerRunning) {
  TempDir dir;
  mkdir("board", 0755);
  dir.write("board/big.bin", std::string(64 * 1024, 'x'));
  dir.write("wexlink.ini", "xfrbaud=115200\ndownloadcmd=sx -b 115200 %s\nchardelay=10\n");
  dir.write("s.txt",
            "expect \"wexmoor> \" 10\n"
            "key alt-d\n"
            "type big.bin\\r\n"
            "wait 30\n"
            "key alt-x\n");
  // 32 blocks: 16 KiB where the shell counts 512 bytes, 32 KiB where it counts 1024.
  std::string cmd =
      "ulimit -f 32 && exec " + kWexlink + " --headless --script=s.txt --board-dir=board >out.txt 2>err.txt";
  int status = std::system(cmd.c_str());
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by " << strsignal(WTERMSIG(status));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << dir.read("err.txt");
  EXPECT_TRUE(dir.exists("big.bin")) << "the download began";
  EXPECT_LE(dir.read("big.bin").size(), 32u * 1024) << "no byte past the limit";
}

// A download ended by a signal keeps every block WEXLINK acknowledged, and
// no other: each block reaches the file before its ACK goes out. The test is
// the sender on a pty line and sends the signal right after the fifth ACK.
TEST(WexlinkRunnerTest, DownloadEndedBySignalKeepsEveryAcknowledgedBlock) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    dir.write("wexlink.ini", "downloadcmd=sx %s\nchardelay=1\n");
    dir.write("s.txt", "expect AltX-quit 20\nkey alt-d\ntype part.bin\\r\nexpect \"never shown\" 600\n");
    Child c({"--headless", "--line=pty", "--script=s.txt"});
    int peer = download_command_on_pty(c);
    ASSERT_GE(peer, 0);
    std::string seen;
    write_all(peer, "\r\nsending\r\n");
    ASSERT_TRUE(read_until(peer, "\x15", 20, &seen)) << "no NAK to start";
    std::string sent;
    for (int block = 1; block <= 5; ++block) {
      std::string b = {'\x01', static_cast<char>(block), static_cast<char>(255 - block)};
      std::uint8_t sum = 0;
      for (int i = 0; i < 128; ++i) {
        char ch = static_cast<char>('A' + (block * 7 + i) % 26);
        b += ch;
        sum = static_cast<std::uint8_t>(sum + ch);
      }
      b += static_cast<char>(sum);
      sent += b.substr(3, 128);
      seen.clear();
      write_all(peer, b);
      ASSERT_TRUE(read_until(peer, "\x06", 20, &seen)) << "block " << block << " not acknowledged";
    }
    kill(c.pid(), sig);
    EXPECT_EQ(c.wait(30), 128 + sig) << c.err;
    close(peer);
    EXPECT_EQ(dir.read("part.bin"), sent);
  }
}

// While a script waits, the runner sleeps past the timer ticks WEXLINK's
// loop cannot see; a byte from the far end that comes meanwhile reaches the
// emulated COM1 when it came, after those ticks, not at the start of the
// sleep. The download's first NAK then comes its 10 quiet ticks and 18 ticks
// of delay (about 1.54 s) after the board's answer, never sooner (a byte
// placed back in time let those ticks pass before it came).
TEST(WexlinkRunnerTest, AScriptsWaitPassesTheFarEndsBytesAsTheyCome) {
  for (const char* last : {"wait 30\n", "expect \"never shown\" 30\n"}) {
    SCOPED_TRACE(last);
    TempDir dir;
    dir.write("wexlink.ini", "downloadcmd=sx %s\nchardelay=1\n");
    dir.write("s.txt", std::string("expect AltX-quit 20\nkey alt-d\ntype part.bin\\r\n") + last);
    Child c({"--headless", "--line=pty", "--script=s.txt"});
    int peer = download_command_on_pty(c);
    ASSERT_GE(peer, 0);
    std::string seen;
    // Long enough for the runner to be asleep past some ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    write_all(peer, "\r\nsending\r\n");
    const auto answered = Clock::now();
    seen.clear();
    ASSERT_TRUE(read_until(peer, "\x15", 20, &seen)) << "no NAK";
    const double after = std::chrono::duration<double>(Clock::now() - answered).count();
    EXPECT_GE(after, 1.45) << "the NAK came " << after << " s after the answer";
    kill(c.pid(), SIGTERM);
    c.wait(30);
    close(peer);
  }
}

TEST(WexlinkRunnerTest, ScriptEndingBeforeWexlinkStopsTheRunAfterABoundedTime) {
  TempDir dir;
  dir.write("s.txt", "type abc\n");
  Ran r = run({"--headless", "--script=s.txt", "--board-dir=b"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "wexlink: the script s.txt ended, and WEXLINK was still running 60 s later\n");
}

// Received bytes the emulated COM1 lost to overruns are told once, at the
// end: a program that types to the board and leaves the echoes unread loses
// every echo after the first, and one that types a single character loses
// nothing and is told nothing.
TEST(WexlinkRunnerTest, BytesLostToOverrunsAreToldOnceAtTheEnd) {
  struct Case {
    const char* typed;
    const char* err;
  } cases[] = {
      {"a", ""},
      {"ab", "wexlink: the emulated COM1 lost 1 received byte to overruns (the program did not read them in time)\n"},
      {"abcd",
       "wexlink: the emulated COM1 lost 3 received bytes to overruns (the program did not read them in time)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir dir;
    std::filesystem::copy_file(BOARDKIT_BINARY_DIR "/guest/overrun.bin", dir.path() + "/OVERRUN.COM");
    dir.write("s.txt", "wait 30\n");
    Ran r = run({"--headless", "--script=s.txt", "--board-dir=board", "--program=OVERRUN.COM", c.typed});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// ---- faults ----

struct BadOption {
  std::vector<std::string> args;
  std::string err;
};

TEST(WexlinkRunnerTest, BadOptionsGiveOneClearMessageAndExit2) {
  TempDir dir;
  const BadOption cases[] = {
      {{"--bogus"}, "wexlink: unknown option --bogus (see wexlink --help)\n"},
      {{"--line"}, "wexlink: the option --line needs a value: --line=... (see wexlink --help)\n"},
      {{"--line="}, "wexlink: the option --line needs a value: --line=... (see wexlink --help)\n"},
      {{"--headless=yes"}, "wexlink: the option --headless takes no value (see wexlink --help)\n"},
      {{"--ident=0x10000"},
       "wexlink: --ident=0x10000 is neither a hexadecimal 16-bit word (0000 to FFFF) nor fail (see wexlink --help)\n"},
      {{"--ident=board"},
       "wexlink: --ident=board is neither a hexadecimal 16-bit word (0000 to FFFF) nor fail (see wexlink --help)\n"},
      {{"--ident=0x"},
       "wexlink: --ident=0x is neither a hexadecimal 16-bit word (0000 to FFFF) nor fail (see wexlink --help)\n"},
      {{"--board-rate=fast"},
       "wexlink: --board-rate=fast is neither auto nor a rate from 50 to 115200 bit/s (see wexlink --help)\n"},
      {{"--board-rate=230400"},
       "wexlink: --board-rate=230400 is neither auto nor a rate from 50 to 115200 bit/s (see wexlink --help)\n"},
      {{"--script=none.txt"},
       "wexlink: cannot read the script none.txt: No such file or directory (see wexlink --help)\n"},
      {{"--log"}, "wexlink: the option --log needs a value: --log=... (see wexlink --help)\n"},
      {{"--log-sent"}, "wexlink: --log-sent needs --log=FILE (see wexlink --help)\n"},
      {{"--no-lock=yes"}, "wexlink: the option --no-lock takes no value (see wexlink --help)\n"},
  };
  for (const BadOption& c : cases) {
    Ran r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  dir.write("bad.txt", "type ok\nkey alt-9\n");
  Ran r = run({"--headless", "--script=bad.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "wexlink: bad.txt:2: unknown key name \"alt-9\" (see wexlink --help)\n");
}

// Other terminal programs' ways of naming the line or the rate end the run
// with a hint before anything runs (no board folder made); after a lone --
// the same arguments go to WEXLINK, which ignores them.
TEST(WexlinkRunnerTest, OtherToolsHabitsAreCaughtWithAHintUnlessAfterALoneDashDash) {
  TempDir dir;
  testsupport::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const BadOption cases[] = {
      {{pty.path},
       "wexlink: " + pty.path + " is a device, not an argument of WEXLINK: did you mean --line=" + pty.path +
           "? (see wexlink --help)\n"},
      {{"/B9600", "/dev/null"},
       "wexlink: /dev/null is a device, not an argument of WEXLINK: did you mean --line=/dev/null? (see wexlink "
       "--help)\n"},
      {{"-b", "9600"},
       "wexlink: -b 9600 is not an argument of WEXLINK: the rate is WEXLINK's /B9600 (see wexlink --help)\n"},
      {{"--headless", "-b115200"},
       "wexlink: -b115200 is not an argument of WEXLINK: the rate is WEXLINK's /B115200 (see wexlink --help)\n"},
  };
  for (const BadOption& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Ran r = run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists("wexmoor")) << "nothing ran";
    // After a lone --, WEXLINK has them (and prints its help for /?).
    std::vector<std::string> args{"--headless", "--"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/?");
    Ran passed = run(args);
    EXPECT_EQ(passed.code, 0) << passed.err;
    EXPECT_EQ(passed.err, "");
    EXPECT_NE(passed.out.find("Usage:  WEXLINK.EXE"), std::string::npos) << passed.out;
    std::filesystem::remove_all("wexmoor");
  }
  // What looks like them but is not: a file that is no device, -b without a number.
  dir.write("notes.txt", "x");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--headless", "notes.txt", "/?"},
                                               std::vector<std::string>{"--headless", "-b", "fast", "/?"}}) {
    Ran r = run(args);
    EXPECT_EQ(r.code, 0) << args[1] << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// A script or a screen dump that cannot be used stops the run before
// anything runs: exit code 2, one line naming the file, no board folder made.
TEST(WexlinkRunnerTest, UnusableScriptOrDumpFileExits2BeforeAnythingRuns) {
  TempDir dir;
  mkdir("adir", 0755);
  dir.write("s.txt", "key alt-x\n");
  const BadOption cases[] = {
      {{"--script=adir"}, "wexlink: cannot read the script adir: Is a directory (see wexlink --help)\n"},
      {{"--script=s.txt", "--dump-screen=no-such-dir/screen.txt"},
       "wexlink: cannot write the screen to no-such-dir/screen.txt: No such file or directory\n"},
      {{"--script=s.txt", "--dump-screen=adir"}, "wexlink: cannot write the screen to adir: Is a directory\n"},
      {{"--script=s.txt", "--log=no-such-dir/session.log"},
       "wexlink: cannot open the session log no-such-dir/session.log: No such file or directory\n"},
      {{"--script=s.txt", "--log=adir"}, "wexlink: cannot open the session log adir: Is a directory\n"},
      // The log is made first and taken away again when a later check fails.
      {{"--log=made.log", "--script=adir"},
       "wexlink: cannot read the script adir: Is a directory (see wexlink --help)\n"},
  };
  for (const BadOption& c : cases) {
    std::vector<std::string> args{"--headless", "--board-dir=b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = run(args);
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists("b")) << "the board was not set up";
    EXPECT_FALSE(dir.exists("made.log"));
  }
  // A script that cannot be read stops a run that has no script command.
  if (geteuid() != 0) {
    chmod("s.txt", 0);
    Ran r = run({"--headless", "--script=s.txt"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "wexlink: cannot read the script s.txt: Permission denied (see wexlink --help)\n");
  }
}

TEST(WexlinkRunnerTest, ScriptWithTellurinsSendIsRefused) {
  TempDir dir;
  dir.write("send.txt", "send hi\n");
  Ran r = run({"--headless", "--script=send.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "wexlink: send.txt:1: unknown command \"send\" (type, key, wait, expect) (see wexlink --help)\n");
}

// The simulated board runs at the rate WEXLINK sets up (--board-rate=auto,
// the default), so the prompt shows and a download works at any /B; a rate
// given is kept, and one that differs from WEXLINK's shows no prompt.
TEST(WexlinkRunnerTest, BoardTakesTheRateWexlinkSetsUpUnlessOneIsGiven) {
  const struct {
    std::vector<std::string> args;
    bool talks;
  } cases[] = {
      {{"/B19200"}, true},
      {{"/B115200"}, true},
      {{"/B2400"}, true},
      {{}, true},
      {{"--board-rate=auto", "/B38400"}, true},
      {{"--board-rate=19200", "/B19200"}, true},
      {{"--board-rate=9600", "/B19200"}, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    TempDir dir;
    std::filesystem::create_directory("board");
    dir.write("board/data.bin", std::string(300, 'd'));
    dir.write("wexlink.ini", "xfrbaud=57600\ndownloadcmd=sx -b 57600 %s\n");
    dir.write("s.txt",
              "expect \"wexmoor> \" 5\n"
              "key alt-d\ntype data.bin\\r\nexpect OK 60\nexpect \"wexmoor> \" 10\nkey alt-x\n");
    std::vector<std::string> args{"--headless", "--script=s.txt", "--board-dir=board", "--dump-screen=screen.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = run(args);
    const std::string screen = dir.read("screen.txt");
    if (c.talks) {
      EXPECT_EQ(r.code, 0) << r.err << screen;
      EXPECT_NE(screen.find("Wexmoor board monitor"), std::string::npos) << screen;
      EXPECT_EQ(dir.read("data.bin").substr(0, 300), std::string(300, 'd'));
    } else {
      EXPECT_EQ(r.code, 3) << r.err << screen;
      EXPECT_EQ(screen.find("wexmoor> "), std::string::npos) << screen;
      EXPECT_FALSE(dir.exists("data.bin"));
    }
  }
}

TEST(WexlinkRunnerTest, HelpListsEveryOption) {
  Ran r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* opt : {"--line=sim", "--line=PATH", "--line=pty", "--line=tcp:HOST:PORT", "--line=listen:PORT",
                          "--log=FILE", "--log-sent", "--no-lock", "--script=FILE", "--dump-screen=FILE", "--headless",
                          "--ident=WORD|fail", "--board-dir=DIR", "--board-rate=RATE|auto", "--help", "--version"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

// A loopback port that nothing listens on: one that was listened on and closed.
int closed_port() {
  int port = 0;
  int s = testsupport::loopback_listener(&port);
  if (s >= 0) close(s);
  return port;
}

TEST(WexlinkRunnerTest, LineThatCannotBeOpenedIsNamedAndExits2) {
  TempDir dir;
  dir.write("plain.txt", "not a device");
  std::string port = std::to_string(closed_port());
  const BadOption cases[] = {
      {{"--line=" + dir.path() + "/no-such-tty"},
       "wexlink: cannot open the line " + dir.path() + "/no-such-tty: No such file or directory\n"},
      {{"--line=plain.txt"}, "wexlink: the line plain.txt is not a terminal device\n"},
      {{"--line=tcp:127.0.0.1:" + port},
       "wexlink: cannot connect the line tcp:127.0.0.1:" + port + ": Connection refused\n"},
      {{"--line=tcp:nohost"}, "wexlink: the line \"tcp:nohost\" needs the form tcp:HOST:PORT (see wexlink --help)\n"},
      {{"--line=tcp:127.0.0.1:99999"},
       "wexlink: the line \"tcp:127.0.0.1:99999\" has no valid port number (see wexlink --help)\n"},
      {{"--line=listen:x"}, "wexlink: the line \"listen:x\" has no valid port number (see wexlink --help)\n"},
      {{"--board-dir=plain.txt/files"},
       "wexlink: Wexmoor board: cannot use directory plain.txt/files: Not a directory\n"},
  };
  dir.write("kept.log", "an earlier session");
  for (const BadOption& c : cases) {
    for (const char* log : {"--log=new.log", "--log=kept.log"}) {
      Ran r = run({"--headless", log, "--log-sent", c.args[0]});
      EXPECT_EQ(r.code, 2) << c.args[0];
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(dir.exists("new.log")) << "a log made for a run that did not start is taken away";
    EXPECT_EQ(dir.read("kept.log"), "an earlier session");
  }
}

TEST(WexlinkRunnerTest, WithoutATerminalAndWithoutHeadlessItSaysSo) {
  TempDir dir;
  Ran r = run({"--board-dir=b"});  // standard input is /dev/null
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "wexlink: standard input is not a terminal (use --headless to run without one)\n");
}

// ---- real lines, in real time ----

// The script the peer tests share: send "ping", wait for the peer's answer.
constexpr const char* kPeerScript =
    "expect AltX-quit 20\n"
    "type ping\\r\n"
    "expect pong-from-peer 20\n"
    "key alt-x\n";

TEST(WexlinkRunnerTest, PtyLineCarriesBytesBothWays) {
  TempDir dir;
  dir.write("s.txt", kPeerScript);
  Child c({"--headless", "--line=pty", "--script=s.txt"});
  int peer = open_pty_line(c);
  ASSERT_GE(peer, 0);
  std::string seen;
  EXPECT_TRUE(read_until(peer, "ping\r", 20, &seen)) << seen;
  write_all(peer, "pong-from-peer\r\n");
  EXPECT_EQ(c.wait(30), 0) << c.err;
  close(peer);
}

TEST(WexlinkRunnerTest, TtyDeviceFollowsTheUartAndIsRestoredAsFound) {
  TempDir dir;
  dir.write("s.txt", kPeerScript);
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  cfsetispeed(&before, B2400);
  cfsetospeed(&before, B2400);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(slave, &before), 0);

  Child c({"--headless", std::string("--line=") + name, "--script=s.txt", "/B57600"});
  std::string seen;
  EXPECT_TRUE(read_until(master, "ping\r", 20, &seen)) << seen << c.err;
  // While WEXLINK runs the device is raw, at WEXLINK's rate and 8N1.
  termios during{};
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B57600));
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  write_all(master, "pong-from-peer\r\n");
  EXPECT_EQ(c.wait(30), 0) << c.err;

  EXPECT_TRUE(testsupport::left_as_found(slave, before));
  close(master);
  close(slave);
}

// WEXLINK's special rate /B14400 (divisor 8) on a tty: the device runs at
// 14400 bit/s exactly, as the far side of the pty reads it (termios2), and
// nobody is told of another rate; at the end the device is as found, at the
// special rate it was found at (31250 bit/s) too.
TEST(WexlinkRunnerTest, TtyDeviceRunsAtASpecialRateExactly) {
  TempDir dir;
  dir.write("s.txt", kPeerScript);
  testsupport::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(host::tty_set_exact_rate(pty.slave, 31250));
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  Child c({"--headless", "--line=" + pty.path, "--script=s.txt", "/B14400"});
  std::string seen;
  EXPECT_TRUE(read_until(pty.master, "ping\r", 20, &seen)) << seen << c.err;
  EXPECT_EQ(host::tty_rate(pty.master), 14400.0);
  EXPECT_EQ(host::tty_rate(pty.slave), 14400.0);
  write_all(pty.master, "pong-from-peer\r\n");
  EXPECT_EQ(c.wait(30), 0) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_TRUE(testsupport::left_as_found(pty.slave, before));
  EXPECT_EQ(host::tty_rate(pty.slave), 31250.0);
}

// What a runner with the given arguments says and ends with; its standard
// input is /dev/null.
Ran run_program(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = program;
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " </dev/null >program.out 2>program.err";
  int status = std::system(cmd.c_str());
  std::ifstream out("program.out"), err("program.err");
  std::stringstream o, e;
  o << out.rdbuf();
  e << err.rdbuf();
  unlink("program.out");
  unlink("program.err");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, o.str(), e.str()};
}

// While one runner has a device, another one (wexlink or tellurin) is
// refused: exit code 2, a message naming the device, and nothing changed:
// the device's settings and rate, the line (no byte sent), a log file (not
// made, or as it was).
TEST(WexlinkRunnerTest, SecondRunnerOnTheSameDeviceExits2AndChangesNothing) {
  TempDir dir;
  dir.write("s.txt", kPeerScript);
  dir.write("kept.log", "an earlier session");
  testsupport::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Child first({"--headless", "--line=" + pty.path, "--script=s.txt", "/B14400"});
  std::string seen;
  ASSERT_TRUE(read_until(pty.master, "ping\r", 20, &seen)) << seen << first.err;
  termios during{};
  ASSERT_EQ(tcgetattr(pty.slave, &during), 0);

  // The first runner's lock file names it, before the device is opened.
  const std::string in_use = "the line " + pty.path + " is in use by process " + std::to_string(first.pid()) +
                             ", which holds /run/lock/" + host::LineLock::file_name(pty.path) +
                             " (--no-lock uses it anyway)\n";
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {kWexlink, {"--headless", "--line=" + pty.path, "--log=new.log", "--script=s.txt"}, "wexlink: " + in_use},
      {kWexlink, {"--headless", "--line=" + pty.path, "--log=kept.log", "--log-sent", "/B9600"}, "wexlink: " + in_use},
      {kTellurin, {"--com2=" + pty.path, "--log=new.log", "telsvc"}, "tellurin: " + in_use},
  };
  for (const auto& c : cases) {
    Ran r = run_program(c.program, c.args);
    EXPECT_EQ(r.code, 2) << c.program;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists("new.log"));
    EXPECT_EQ(dir.read("kept.log"), "an earlier session");
    EXPECT_TRUE(testsupport::left_as_found(pty.slave, during)) << c.program << " changed the device";
    EXPECT_EQ(host::tty_rate(pty.slave), 14400.0);
  }
  pollfd p{pty.master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing more was sent on the line";
  // --no-lock gets in where the kernel lets it (root passes the exclusive
  // mode), and gives the device back as it found it.
  if (geteuid() == 0) {
    Ran r = run_program(kWexlink, {"--headless", "--no-lock", "--line=" + pty.path, "/?"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(testsupport::left_as_found(pty.slave, during));
    EXPECT_EQ(host::tty_rate(pty.slave), 14400.0);
  }

  write_all(pty.master, "pong-from-peer\r\n");
  EXPECT_EQ(first.wait(30), 0) << first.err;
  EXPECT_EQ(first.err, "");
}

// The session log of a real line equals what the far end sent, every byte
// value the test sends included; with the sent direction, the marks give
// back both directions whole: what the far end sent, and what it read.
TEST(WexlinkRunnerTest, SessionLogEqualsWhatTheFarEndSent) {
  const std::string far_end =
      "hello \xFF\xFE\x80\x01\x07\xFF\xFF world\r\n"
      "pong-from-peer\r\n";
  for (bool with_sent : {false, true}) {
    SCOPED_TRACE(with_sent ? "--log-sent" : "--log");
    TempDir dir;
    dir.write("s.txt", kPeerScript);
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::vector<std::string> args{"--headless", "--line=" + pty.path, "--script=s.txt", "--log=session.log"};
    if (with_sent) args.push_back("--log-sent");
    Child c(args);
    std::string seen;
    ASSERT_TRUE(read_until(pty.master, "ping\r", 20, &seen)) << seen << c.err;
    write_all(pty.master, far_end);
    EXPECT_EQ(c.wait(30), 0) << c.err;
    EXPECT_EQ(c.err, "");
    // Whatever else WEXLINK sent is still in the pty.
    int fl = fcntl(pty.master, F_GETFL);
    fcntl(pty.master, F_SETFL, fl | O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = read(pty.master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
    if (!with_sent) {
      EXPECT_EQ(dir.read("session.log"), far_end);
      continue;
    }
    testsupport::LogSplit log = testsupport::split_log(dir.read("session.log"));
    EXPECT_TRUE(log.ok);
    EXPECT_EQ(log.received, far_end);
    EXPECT_EQ(log.sent, seen);
    EXPECT_EQ(dir.read("session.log").compare(0, 2, "\xFF>"), 0) << "WEXLINK spoke first";
  }
}

// With the simulated board the log holds its bytes as a real line's would,
// a download included: the file's bytes arrive in the XMODEM block, what
// WEXLINK sent is the board's command and the transfer's answers.
TEST(WexlinkRunnerTest, SessionLogWithTheSimulatedBoardHoldsATransfer) {
  TempDir dir;
  mkdir("board", 0755);
  const std::string file = "these 48 bytes come down from the board, logged.";
  dir.write("board/dl.txt", file);
  dir.write("wexlink.ini", "xfrbaud=9600\ndownloadcmd=sx -b 9600 %s\nchardelay=10\n");
  dir.write("s.txt",
            "expect \"wexmoor> \" 10\n"
            "key alt-d\n"
            "type dl.txt\\r\n"
            "expect OK 120\n"
            "expect \"wexmoor> \" 20\n"
            "key alt-x\n");
  Ran r = run({"--headless", "--script=s.txt", "--board-dir=board", "--log=session.log", "--log-sent"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(dir.exists("dl.txt"));
  testsupport::LogSplit log = testsupport::split_log(dir.read("session.log"));
  EXPECT_TRUE(log.ok);
  EXPECT_NE(log.received.find("wexmoor> "), std::string::npos) << log.received;
  EXPECT_NE(log.received.find("\x01\x01\xFE" + file), std::string::npos) << "block 1 with the file";
  EXPECT_NE(log.sent.find("sx -b 9600 dl.txt\r"), std::string::npos) << log.sent;
  EXPECT_NE(log.sent.find('\x06'), std::string::npos) << "the block acknowledged";
}

int connect_to(const std::string& where) {
  std::size_t colon = where.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(where.c_str() + colon + 1)));
  inet_pton(AF_INET, where.substr(0, colon).c_str(), &a.sin_addr);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

std::string listening_address(Child& c) {
  const std::string prefix = "wexlink: the line waits for a connection on ";
  if (!c.wait_stderr("\n", 20) || c.err.rfind(prefix, 0) != 0) return "";
  return c.err.substr(prefix.size(), c.err.find('\n') - prefix.size());
}

TEST(WexlinkRunnerTest, ListenLineAcceptsOnePeerAndCarriesBytesBothWays) {
  TempDir dir;
  dir.write("s.txt", kPeerScript);
  Child c({"--headless", "--line=listen:0", "--script=s.txt"});
  std::string where = listening_address(c);
  ASSERT_NE(where, "") << c.err;
  int peer = connect_to(where);
  ASSERT_GE(peer, 0) << where;
  std::string seen;
  EXPECT_TRUE(read_until(peer, "ping\r", 20, &seen)) << seen;
  write_all(peer, "pong-from-peer\r\n");
  EXPECT_EQ(c.wait(30), 0) << c.err;
  close(peer);
}

TEST(WexlinkRunnerTest, TcpLineComesBackAfterThePeerGoesAway) {
  TempDir dir;
  dir.write("s.txt", "expect AltX-quit 20\ntype ping\\r\nexpect pong-from-peer 30\nkey alt-x\n");
  int port = 0;
  int server = testsupport::loopback_listener(&port);
  ASSERT_GE(server, 0);
  std::string spec = "tcp:127.0.0.1:" + std::to_string(port);
  Child c({"--headless", "--line=" + spec, "--script=s.txt"});
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string seen;
  EXPECT_TRUE(read_until(peer, "ping\r", 20, &seen)) << seen;
  close(peer);  // the far end goes away; the runner connects again on its own
  peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  write_all(peer, "pong-from-peer\r\n");
  EXPECT_EQ(c.wait(30), 0) << c.err;
  EXPECT_EQ(c.err, "wexlink: the line " + spec +
                       " was closed by the far end; it stays idle until it comes back\n"
                       "wexlink: the line " +
                       spec + " is back\n");
  close(peer);
  close(server);
}

// ---- signals ----

TEST(WexlinkRunnerTest, SignalsRestoreTheTerminalAndTheLine) {
  TempDir dir;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // The serial line: a pseudo-terminal pair whose settings the test knows.
    int line_master = -1, line_slave = -1;
    char line_name[128];
    ASSERT_EQ(openpty(&line_master, &line_slave, line_name, nullptr, nullptr), 0);
    termios line_before{};
    ASSERT_EQ(tcgetattr(line_slave, &line_before), 0);
    // The user's terminal: another pseudo-terminal, in the usual cooked mode.
    termios term_before = line_before;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    int term = -1;
    pid_t pid = forkpty(&term, nullptr, &term_before, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(kWexlink.c_str(), kWexlink.c_str(), (std::string("--line=") + line_name).c_str(), "/B19200",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_EQ(tcgetattr(term, &term_before), 0);
    std::string drawn;
    EXPECT_TRUE(read_until(term, "AltX-quit", 20, &drawn));
    termios raw{};
    ASSERT_EQ(tcgetattr(term, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    termios line_during{};
    ASSERT_EQ(tcgetattr(line_slave, &line_during), 0);
    EXPECT_EQ(cfgetospeed(&line_during), static_cast<speed_t>(B19200));

    kill(pid, sig);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    pid_t r = 0;
    std::string rest;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) read_until(term, "\x01", 0, &rest);
    ASSERT_EQ(r, pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(testsupport::left_as_found(term, term_before)) << "the terminal";
    EXPECT_TRUE(testsupport::left_as_found(line_slave, line_before)) << "the line";
    read_until(term, "\x1b[?1049l", 5, &rest);
    EXPECT_NE(rest.find("\x1b[?1049l"), std::string::npos);  // back on the main screen
    close(term);
    close(line_master);
    close(line_slave);
  }
}

// ---- a real terminal ----

class Tmux {
 public:
  // The server's socket lives in the test's own directory: unique, and gone with it.
  explicit Tmux(const std::string& dir) : socket_(dir + "/tmux.socket") {
    ok_ = sh("new-session -d -x 80 -y 25 -c '" + dir + "' sh") == 0;
  }
  ~Tmux() { sh("kill-server"); }
  bool ok() const { return ok_; }
  int sh(const std::string& args) {
    std::string cmd = "tmux -S '" + socket_ + "' -f /dev/null " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  std::string capture() {
    std::string cmd = "tmux -S '" + socket_ + "' capture-pane -p 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  // Waits until the pane shows text; the last capture either way.
  bool wait_for(const std::string& text, int seconds, std::string* shown) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      *shown = capture();
      if (shown->find(text) != std::string::npos) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::string socket_;
  bool ok_ = false;
};

std::string row(const std::string& pane, int n) {
  std::size_t at = 0;
  for (int i = 1; i < n; ++i) {
    at = pane.find('\n', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return pane.substr(at, pane.find('\n', at) - at);
}

TEST(WexlinkRunnerTest, InTmuxDrawsTheScreenTakesKeysAndGivesTheTerminalBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh)";
  TempDir dir;
  Tmux tmux(dir.path());
  ASSERT_TRUE(tmux.ok());
  tmux.sh("send-keys 'stty -g > before.txt; " + kWexlink +
          " --board-dir=board; echo rc=$? > rc.txt; stty -g > after.txt' Enter");
  std::string pane;
  ASSERT_TRUE(tmux.wait_for("AltX-quit", 20, &pane)) << pane;
  EXPECT_EQ(row(pane, 25), kStatusLine) << pane;
  ASSERT_TRUE(tmux.wait_for("wexmoor>", 20, &pane)) << pane;
  tmux.sh("send-keys -l 'hello tmux'");
  tmux.sh("send-keys Enter");
  EXPECT_TRUE(tmux.wait_for("wexmoor> hello tmux", 20, &pane)) << pane;
  EXPECT_TRUE(tmux.wait_for("hello: unknown command", 20, &pane)) << pane;
  EXPECT_EQ(row(pane, 25), kStatusLine) << pane;
  // Alt-X: WEXLINK ends, the shell's screen and settings come back.
  tmux.sh("send-keys M-x");
  auto deadline = Clock::now() + std::chrono::seconds(20);
  auto complete = [&] {
    std::string a = dir.exists("after.txt") ? dir.read("after.txt") : "";
    return !a.empty() && a.back() == '\n';
  };
  while (!complete() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(complete());
  EXPECT_EQ(dir.read("rc.txt"), "rc=0\n");
  EXPECT_EQ(dir.read("after.txt"), dir.read("before.txt"));
  tmux.sh("send-keys 'echo shell-$((6*7))' Enter");
  EXPECT_TRUE(tmux.wait_for("\nshell-42", 20, &pane)) << pane;
  EXPECT_EQ(pane.find("AltX-quit"), std::string::npos) << pane;
}

// --version names the kit's version and the CPU libraries the runners link.
TEST(WexlinkRunnerTest, VersionOfBothRunners) {
  for (const std::string& runner : {kWexlink, kTellurin}) {
    Ran r = run_program(runner, {"--version"});
    const std::string name = runner.substr(runner.rfind('/') + 1);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(first, name + " (board kit) " BOARDKIT_VERSION);
    EXPECT_NE(r.out.find("\nCPU emulator: Unicorn 2."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ndisassembler: Capstone "), std::string::npos) << r.out;
  }
}

}  // namespace
