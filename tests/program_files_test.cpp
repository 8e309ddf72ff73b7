// DOS program files on the runners, as a user runs them: the kit's own
// real-mode builds (build-dos/) on the emulated Tellurin and PC next to the
// native programs, the CPU choice, files that are no program, and the time
// limit that ends a guest that runs away.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boardservice/svcdata.h"
#include "tests/support/dos_build.h"
#include "tests/support/program_run.h"
#include "tests/support/runner_path.h"
#include "tests/support/tellurin_run.h"
#include "tests/support/transfer_data.h"
#include "tests/support/wexlink_child.h"

namespace {

using testsupport::Ran;
using testsupport::run_tellurin;
using testsupport::TempDir;

const std::string kRunaway = BOARDKIT_BINARY_DIR "/guest/runaway.bin";

bool starts_with(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

Ran run_wexlink(const std::vector<std::string>& args) {
  testsupport::WexlinkChild c(args);
  int code = c.wait(120);
  return {code, c.out, c.err};
}

// A test that runs the kit's DOS build: skipped when there is none.
class DosBuild : public testing::Test {
 protected:
  void SetUp() override {
    build_ = testsupport::dos_build_dir(BOARDKIT_SOURCE_DIR, BOARDKIT_BINARY_DIR);
    if (build_.empty()) GTEST_SKIP() << "no DOS build (scripts/dosbuild.sh build-dos needs clang and lld)";
  }
  std::string file(const std::string& name) const { return build_ + "/" + name; }
  // A figure of sizes.txt (e.g. TELSVC.resident).
  int size_of(const std::string& name) const {
    std::ifstream in(build_ + "/sizes.txt");
    std::string n;
    int value = -1;
    while (in >> n >> value)
      if (n == name) return value;
    return -1;
  }

  TempDir dir;
  std::string build_;
};

// ---- the Tellurin: TELSVC.COM and TELDEMO.COM next to the native programs ----

// Every stage of TELDEMO: the echo over COM2 with the peer's bytes, the
// converter until a key (all eight channels at least once), the PIO.
const char kFourStages[] =
    "expect \"Press '!' to quit...\"\n"
    "type hello\n"
    "send \\r\\xFF!\n"
    "wait 0.1\n"
    "type !\n"
    "expect \"ADC ch  7 \"\n"
    "key f1\n"
    "expect PDATA0\n";

// A console split at the converter's lines, which come in cycles of
// channels 0 to 7 until the key: how many fit depends on the CPU's speed.
struct Console {
  std::string before, after;
  std::vector<std::string> adc;
};

// Line ends aside: the native TELSVC's printf ends its lines in LF, the DOS
// build's C library in CR LF.
Console split_console(const std::string& out) {
  Console c;
  std::istringstream in(out);
  std::string line;
  bool seen = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += '\n';
    if (starts_with(line, "ADC ch ")) {
      c.adc.push_back(line);
      seen = true;
    } else {
      (seen ? c.after : c.before) += line;
    }
  }
  return c;
}

struct Pair {
  const char* what;
  const char* service;  // telsvc or a file of the DOS build
  const char* demo;
};

class TellurinPrograms : public DosBuild, public testing::WithParamInterface<Pair> {
 protected:
  std::string program(const std::string& name) const { return name.find('.') == std::string::npos ? name : file(name); }
  // What the runner says of a program that ended.
  std::string report(const std::string& name) const {
    if (name == "telsvc" || name == "TELSVC.COM") {
      int paras = name == "telsvc" ? telsvc::RESIDENT_PARAGRAPHS : size_of("TELSVC.resident");
      return "tellurin: " + name + ": resident, " + std::to_string(paras) + " paragraphs (" +
             std::to_string(paras * 16) + " bytes), exit code 0\n";
    }
    return "tellurin: " + name + ": ended with exit code 0\n";
  }
};

TEST_P(TellurinPrograms, AllFourStagesGiveTheNativeConsoleLines) {
  const Pair& p = GetParam();
  const std::string script = dir.write("stages.script", kFourStages);
  const std::vector<std::string> options = {"--script=" + script, "--adc=1:1.5", "--adc=2:4.998V", "--com2=sim"};
  std::vector<std::string> native = options;
  native.insert(native.end(), {"telsvc", "teldemo"});
  std::vector<std::string> mixed = options;
  mixed.insert(mixed.end(), {"--cpu=386", program(p.service), program(p.demo)});

  const Ran want = run_tellurin(native, "");
  const Ran got = run_tellurin(mixed, "");
  ASSERT_EQ(want.code, 0) << want.err;
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.err, report(p.service) + report(p.demo));

  const Console w = split_console(want.out), g = split_console(got.out);
  EXPECT_EQ(g.before, w.before) << "banners and the echo stage";
  EXPECT_EQ(g.after, w.after) << "the PIO stage";
  ASSERT_GE(w.adc.size(), 8u) << want.out;
  EXPECT_GE(g.adc.size(), 8u) << "every channel at least once before the key:\n" << got.out;
  for (std::size_t i = 0; i < g.adc.size(); ++i) EXPECT_EQ(g.adc[i], w.adc[i % 8]) << "converter line " << i;
  EXPECT_NE(w.adc[1].find("1.50024  V, hex = 4CD"), std::string::npos) << "the inputs given: " << w.adc[1];
  EXPECT_NE(w.adc[2].find("4.997546  V, hex = FFE"), std::string::npos) << w.adc[2];
}

INSTANTIATE_TEST_SUITE_P(Board, TellurinPrograms,
                         testing::Values(Pair{"Binaries", "TELSVC.COM", "TELDEMO.COM"},
                                         Pair{"BinaryServiceNativeDemo", "TELSVC.COM", "teldemo"},
                                         Pair{"NativeServiceBinaryDemo", "telsvc", "TELDEMO.COM"}),
                         [](const testing::TestParamInfo<Pair>& i) { return i.param.what; });

class TellurinCpu : public DosBuild {};

TEST_F(TellurinCpu, KeysFromStandardInputReachTheBinaries) {
  Ran r = run_tellurin({"--cpu=386", file("TELSVC.COM"), file("TELDEMO.COM")}, "abc!x");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Press '!' to quit...\r\nabcStrike a key to continue...\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(ends_with(r.out, "PDATA0 = EFFF\r\n")) << r.out;
}

// Keys 100 ms of board time apart: between '!' and the next key TELDEMO.COM
// reads the converter as often as the CPU's nominal speed lets it.
TEST_F(TellurinCpu, TheClockOrTheFlatRateSetsHowManyConverterLinesFitBetweenTwoKeys) {
  struct Speeds {
    const char* option[3];
    const char* default_is;  // the option the default run matches, or null
  };
  const Speeds table[] = {{{"--cpu-clock=5", "--cpu-clock=40", "--cpu-clock=320"}, "the 40 MHz clock unless told"},
                          {{"--cpu-speed=1", "--cpu-speed=8", "--cpu-speed=64"}, nullptr}};
  Ran dflt = run_tellurin({"--cpu=386", file("TELSVC.COM"), file("TELDEMO.COM")}, "a!x");
  for (const Speeds& t : table) {
    std::size_t lines[3] = {};
    for (int i = 0; i < 3; ++i) {
      Ran r = run_tellurin({"--cpu=386", t.option[i], file("TELSVC.COM"), file("TELDEMO.COM")}, "a!x");
      EXPECT_EQ(r.code, 0) << r.err;
      lines[i] = split_console(r.out).adc.size();
    }
    if (t.default_is) {
      EXPECT_EQ(split_console(dflt.out).adc.size(), lines[1]) << t.default_is;
    }
    EXPECT_GT(lines[0], 0u) << t.option[0];
    EXPECT_GT(lines[1], lines[0] * 3) << lines[0] << " " << lines[1];
    EXPECT_GT(lines[2], lines[1] * 3) << lines[1] << " " << lines[2];
  }
}

// The board's own processor is an 80186: the kit's DOS build, made for a
// 386, is refused at its first 386 instruction, and nothing after it runs.
TEST_F(TellurinCpu, The80186RefusesTheKitsBuildWithExitFive) {
  for (const std::vector<std::string>& cpu : {std::vector<std::string>{}, std::vector<std::string>{"--cpu=186"}}) {
    std::vector<std::string> args = cpu;
    args.insert(args.end(), {file("TELSVC.COM"), "teldemo"});
    Ran r = run_tellurin(args, "!x");
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "") << "neither TELSVC.COM's banner nor TELDEMO";
    EXPECT_TRUE(starts_with(r.err, "tellurin: the emulated board stopped: TELSVC.COM: the instruction at ")) << r.err;
    EXPECT_NE(r.err.find(" (bytes 66 "), std::string::npos) << "an operand-size prefix: " << r.err;
    EXPECT_TRUE(ends_with(r.err, "is not one the 80186 has; this program needs a 386 (--cpu=386)\n")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one message";
  }
}

// ---- files that are no program: one message naming the file, exit code 2 ----

// A small .EXE whose header asks for at least min_alloc paragraphs more.
std::string exe_asking(unsigned min_alloc) {
  std::string h(32, '\0');
  auto word = [&](int at, unsigned v) {
    h[at] = static_cast<char>(v & 0xFF);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  word(0, 0x5A4D);      // MZ
  word(2, 48);          // bytes in the last page
  word(4, 1);           // pages
  word(8, 2);           // header paragraphs
  word(10, min_alloc);  // extra paragraphs at least
  word(12, 0xFFFF);     // and at most
  word(16, 0x100);      // SP
  word(24, 0x1C);       // relocation table
  return h + std::string(16, '\x90');
}

struct BadFile {
  const char* name;
  std::string content;  // for a file
  enum Kind { File, Directory, Missing } kind;
  const char* reason;
  bool loading_tells;  // only loading sees it: the file is checked when its turn comes
};

class BadProgramFile : public testing::TestWithParam<BadFile> {
 protected:
  void SetUp() override {
    const BadFile& c = GetParam();
    path = dir.path() + "/" + c.name;
    if (c.kind == BadFile::File) dir.write(c.name, c.content);
    if (c.kind == BadFile::Directory) ::mkdir(path.c_str(), 0755);
  }
  void expect_refused(const Ran& r, const std::string& runner) {
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_TRUE(starts_with(r.err, runner + ": " + path + ": " + GetParam().reason)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  TempDir dir;
  std::string path;
};

TEST_P(BadProgramFile, TellurinNamesItAndRunsNothing) {
  // Every file is looked at before the first program starts, so telsvc
  // before it does not run either; free memory is known only when loading.
  std::vector<std::string> args =
      GetParam().loading_tells ? std::vector<std::string>{path, "telsvc"} : std::vector<std::string>{"telsvc", path};
  expect_refused(run_tellurin(args, ""), "tellurin");
}

TEST_P(BadProgramFile, WexlinkNamesItAndRunsNothing) {
  Ran r = run_wexlink({"--headless", "--program=" + path, "/?"});
  expect_refused(r, "wexlink");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadProgramFile,
    testing::Values(BadFile{"missing.com", "", BadFile::Missing, "no such program file", false},
                    BadFile{"folder.exe", "", BadFile::Directory, "a directory, not a program file", false},
                    BadFile{"empty.com", "", BadFile::File, "an empty file, not a program", false},
                    BadFile{"short.exe", std::string("MZ\x10\x00\x01\x00", 6), BadFile::File,
                            "truncated .EXE header (6 bytes; an MZ header has 28)", false},
                    BadFile{"toolong.com", std::string(0xFF01, '\x90'), BadFile::File,
                            "too large for a .COM program (65281 bytes; at most 65280)", false},
                    // More than 1 MiB, and more than the 608 KiB free.
                    BadFile{"huge.exe", exe_asking(0xFFFF), BadFile::File,
                            "too large for memory (1048832 bytes with its minimum data)", false},
                    BadFile{"big.exe", exe_asking(0x9800), BadFile::File, "does not fit in memory: it needs ", true}),
    [](const testing::TestParamInfo<BadFile>& i) {
      std::string n = i.param.name;
      return n.substr(0, n.find('.'));
    });

TEST(TellurinProgramNames, AnythingElseIsNoProgram) {
  TempDir dir;
  dir.write("notes.txt", "hello");
  Ran r = run_tellurin({"telsvc", "notes.txt"}, "");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tellurin: notes.txt: no such program (telsvc, teldemo, or a DOS program file ending in .COM or .EXE)\n");
}

// ---- the CPU options ----

struct BadCpuOption {
  const char* option;
  const char* says;  // by both runners, after "NAME: " and before " (see NAME --help)"
};

class CpuOptions : public testing::TestWithParam<BadCpuOption> {};

TEST_P(CpuOptions, BadValuesAreNamedWithExitTwoInOneWording) {
  TempDir dir;
  const BadCpuOption& c = GetParam();
  Ran t = run_tellurin({c.option, "telsvc"}, "");
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, std::string("tellurin: ") + c.says + " (see tellurin --help)\n");
  Ran w = run_wexlink({"--headless", c.option, "/?"});
  EXPECT_EQ(w.code, 2);
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, std::string("wexlink: ") + c.says + " (see wexlink --help)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CpuOptions,
    testing::Values(BadCpuOption{"--cpu=286", "--cpu=286 is neither 186 nor 386"},
                    BadCpuOption{"--cpu-speed=fast",
                                 "--cpu-speed=fast is not a number of million instructions a second (0.001 to 10000)"},
                    BadCpuOption{"--cpu-speed=0",
                                 "--cpu-speed=0 is not a number of million instructions a second (0.001 to 10000)"},
                    BadCpuOption{"--cpu-clock=0.05", "--cpu-clock=0.05 is not a number of megahertz (0.1 to 1000)"},
                    BadCpuOption{"--cpu-clock=40MHz", "--cpu-clock=40MHz is not a number of megahertz (0.1 to 1000)"},
                    BadCpuOption{"--time-limit=0", "--time-limit=0 is not a positive number of seconds"}),
    [](const testing::TestParamInfo<BadCpuOption>& i) {
      std::string n;
      for (const char* c = i.param.option + 2; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return n;
    });

// ---- the time limit: a guest that never ends ----

TEST(TimeLimit, TellurinEndsARunawayGuestWithExitFive) {
  TempDir dir;
  std::filesystem::copy_file(kRunaway, dir.path() + "/RUNAWAY.COM");
  Ran r = run_tellurin({"--time-limit=2", "--cpu=386", "RUNAWAY.COM", "telsvc"}, "");
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "") << "telsvc after it never ran";
  EXPECT_TRUE(starts_with(r.err,
                          "tellurin: the emulated board stopped: RUNAWAY.COM ran past the virtual "
                          "time limit of 2.000 s without ending (at "))
      << r.err;
  EXPECT_TRUE(ends_with(r.err, ":0100)\n")) << "its loop: " << r.err;
}

// One that runs into zeroed memory does not wait for the limit: it is
// stopped where it arrived, before any of that memory runs.
TEST(TimeLimit, TellurinStopsARunawayIntoZeroedMemoryAtOnce) {
  TempDir dir;
  std::filesystem::copy_file(BOARDKIT_BINARY_DIR "/guest/bench_runaway.bin", dir.path() + "/LOST.COM");
  Ran r = run_tellurin({"LOST.COM", "telsvc"}, "");
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "") << "telsvc after it never ran";
  EXPECT_TRUE(starts_with(r.err, "tellurin: the emulated board stopped: LOST.COM ran away into zeroed memory at "))
      << r.err;
  EXPECT_TRUE(ends_with(r.err, ":2000 (bytes 00 00 00 00 00 00 00 00): stopped there\n")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one message";
}

TEST(TimeLimit, WexlinkEndsARunawayGuestWithExitFive) {
  TempDir dir;
  std::filesystem::copy_file(kRunaway, dir.path() + "/RUNAWAY.COM");
  // A script and the simulated board: the run goes in virtual time.
  dir.write("idle.script", "wait 30\n");
  Ran r = run_wexlink({"--headless", "--script=idle.script", "--time-limit=3", "--program=RUNAWAY.COM"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(starts_with(r.err,
                          "wexlink: the emulated PC stopped: RUNAWAY.COM ran past the virtual time limit of "
                          "3.000 s without ending (at "))
      << r.err;
  EXPECT_TRUE(ends_with(r.err, ":0100)\n")) << r.err;
}

TEST(TimeLimit, WexlinkEndsTheBuiltInWexlinkToo) {
  TempDir dir;
  dir.write("idle.script", "wait 30\n");
  Ran r = run_wexlink({"--headless", "--script=idle.script", "--time-limit=2"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err, "wexlink: the emulated PC stopped: virtual time limit of 2.000 s reached\n");
}

// ---- guest programs that run wild: every one ends with exit code 5 and a message ----

struct WildProgram {
  const char* source;   // tests/guest/<source>.asm
  const char* file;     // its name on the runner's command line
  const char* message;  // what tellurin says after "tellurin: "
};

struct WildRun {
  WildProgram program;
  const char* cpu;
};

class WildGuest : public testing::TestWithParam<WildRun> {};

// On either CPU, within the time limit, with nothing printed but the one
// message: never a signal, never a run past the limit.
TEST_P(WildGuest, EndsWithExitFiveAndItsMessage) {
  const WildRun& w = GetParam();
  TempDir dir;
  std::filesystem::copy_file(std::string(BOARDKIT_BINARY_DIR "/guest/") + w.program.source + ".bin",
                             dir.path() + "/" + w.program.file);
  Ran r = run_tellurin({"--time-limit=2", std::string("--cpu=") + w.cpu, w.program.file}, "");
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("tellurin: ") + w.program.message + "\n");
}

const WildProgram kWildPrograms[] = {
    {"wild_call", "WILD_CALL.COM",
     "the emulated board stopped: WILD_CALL.COM ran off the end of its code segment at 0803:FFFF without ending"},
    {"wild_push", "WILD_PUSH.COM",
     "the emulated board stopped: WILD_PUSH.COM ran away into zeroed memory at 0803:0103 (bytes 00 00 00 00 00 00 "
     "00 "
     "00): stopped there"},
    {"wild_iret", "WILD_IRET.COM",
     "the emulated board stopped: WILD_IRET.COM: an IRET at 0000:8133 (bytes CF) went to 0000:0000, where an "
     "empty vector leads"},
    {"wild_rom", "WILD_ROM.COM",
     "the emulated board stopped: WILD_ROM.COM ran away into zeroed memory at F000:FFF0 (bytes 00 00 00 00 00 00 "
     "00 "
     "00): stopped there"},
    {"wild_e000", "WILD_E000.COM",
     "the emulated board stopped: WILD_E000.COM ran away into zeroed memory at E000:0000 (bytes 00 00 00 00 00 00 "
     "00 "
     "00): stopped there"},
    // The stores wrap over the vector table, DOS and the program itself.
    {"wild_stosw", "WILD_STOSW.COM",
     "WILD_STOSW.COM: the emulated board stopped: C:\\WILD_STOSW.COM stopped running without ending through "
     "DOS"},
    {"wild_ffff", "WILD_FFFF.COM",
     "the emulated board stopped: WILD_FFFF.COM: a far JMP at linear address 08130h (bytes EA 10 00 FF FF) went "
     "to 0000:0000, where an empty vector leads"},
    // Encodings the emulator library cannot translate: the chip's invalid opcode.
    {"wild_farreg", "WILD_FARREG.COM",
     "the emulated board stopped: WILD_FARREG.COM: an invalid opcode at 0803:0100 (bytes FF EA FF DA) went "
     "through vector 0x06, which is empty (0000:0000)"},
    {"wild_farcall", "WILD_FARCALL.COM",
     "the emulated board stopped: WILD_FARCALL.COM: an invalid opcode at 0803:0104 (bytes FF D8 00 00) went "
     "through vector 0x06, which is empty (0000:0000)"},
    {"wild_lock", "WILD_LOCK.COM",
     "the emulated board stopped: WILD_LOCK.COM: an invalid opcode at 0803:0106 (bytes F0 A7 00 00) went "
     "through vector 0x06, which is empty (0000:0000)"},
    {"wild_int6", "WILD_INT6.COM",
     "the emulated board stopped: WILD_INT6.COM ran past the virtual time limit of 2.000 s without ending (at "
     "0803:0114)"},
    // Stopped at the first block that starts in the zeros: the emulator ends
    // the block before, that runs on into them, at about 4,000 of its own
    // operations (each block's time and count among them).
    {"wild_mz", "WILD_MZ.EXE",
     "the emulated board stopped: WILD_MZ.EXE ran away into zeroed memory at 0813:01D5 (bytes 00 00 00 00 00 00 "
     "00 "
     "00): stopped there"},
};

std::vector<WildRun> wild_runs() {
  std::vector<WildRun> runs;
  for (const WildProgram& p : kWildPrograms)
    for (const char* cpu : {"186", "386"}) runs.push_back(WildRun{p, cpu});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Table, WildGuest, testing::ValuesIn(wild_runs()),
                         [](const testing::TestParamInfo<WildRun>& i) {
                           return std::string(i.param.program.source) + "_" + i.param.cpu;
                         });

// ---- the PC: WEXLINK.COM in place of the built-in WEXLINK ----

class WexlinkProgram : public DosBuild {
 protected:
  std::string program() const { return "--program=" + file("WEXLINK.COM"); }
};

TEST_F(WexlinkProgram, HelpTextReachesStandardOutputAsTheBuiltInOnes) {
  Ran native = run_wexlink({"--headless", "/?"});
  Ran binary = run_wexlink({"--headless", program(), "/?"});
  EXPECT_EQ(binary.code, native.code);
  EXPECT_EQ(binary.err, native.err);
  ASSERT_NE(native.out.find("WEXLINK.EXE"), std::string::npos) << native.out;
  std::string want = native.out;
  want.replace(want.find("WEXLINK.EXE"), 11, "WEXLINK.COM");  // each names its own file
  EXPECT_EQ(binary.out, want) << "lines end in LF, as on Linux";
}

TEST_F(WexlinkProgram, RefusesAWexmoorBoardAsTheBuiltInOne) {
  Ran native = run_wexlink({"--headless", "--ident=43FD"});
  Ran binary = run_wexlink({"--headless", "--ident=43FD", program()});
  EXPECT_EQ(native.code, 1);
  EXPECT_EQ(binary.code, 1);
  EXPECT_EQ(binary.out, native.out);
  EXPECT_NE(binary.out.find("This program is not for the Wexmoor"), std::string::npos) << binary.out;
  EXPECT_EQ(binary.err, native.err);
}

TEST_F(WexlinkProgram, On80186ItIsRefusedWithExitFive) {
  Ran r = run_wexlink({"--headless", "--cpu=186", program(), "/?"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(starts_with(r.err, "wexlink: the emulated PC stopped: WEXLINK.COM: the instruction at ")) << r.err;
  EXPECT_TRUE(ends_with(r.err, "is not one the 80186 has; this program needs a 386 (--cpu=386)\n")) << r.err;
}

// A scripted download and upload with the simulated board in virtual time,
// by the built-in WEXLINK and by WEXLINK.COM: the same files arrive, and the
// same screen is left.
TEST_F(WexlinkProgram, DownloadsAndUploadsArriveWholeAsWithTheBuiltInOne) {
  const std::vector<std::size_t> sizes = {0, 130, 20000};
  dir.write("wexlink.ini", "xfrbaud=115200\nuploadcmd=rx -b 115200 %s\ndownloadcmd=sx -b 115200 %s\nchardelay=10\n");
  std::string script = "expect \"wexmoor> \" 10\n";
  for (std::size_t size : sizes) {
    for (const char* kind : {"dl", "up"}) {
      const std::string name = kind + std::to_string(size) + ".bin";
      script += "key alt-c\nwait 1\n";
      script += std::string("key ") + (kind[0] == 'd' ? "alt-d" : "alt-u") + "\n";
      script += "type " + name + "\\r\n";
      script += "expect OK 600\n";
      script += "expect \"wexmoor> \" 20\n";
    }
  }
  dir.write("transfers.script", script + "wait 1\nkey alt-x\n");

  std::string screens[2];
  for (int binary = 0; binary < 2; ++binary) {
    SCOPED_TRACE(binary ? "WEXLINK.COM" : "built-in WEXLINK");
    std::filesystem::remove_all("board");
    std::filesystem::create_directory("board");
    for (std::size_t size : sizes) {
      dir.write("board/dl" + std::to_string(size) + ".bin",
                testsupport::pattern(size, static_cast<unsigned>(size) + 1));
      dir.write("up" + std::to_string(size) + ".bin", testsupport::pattern(size, static_cast<unsigned>(size) + 2));
      std::filesystem::remove("dl" + std::to_string(size) + ".bin");
      std::filesystem::remove("DL" + std::to_string(size) + ".BIN");
    }
    std::vector<std::string> args = {"--headless", "--script=transfers.script", "--board-dir=board",
                                     "--dump-screen=screen.txt"};
    if (binary) args.push_back(program());
    Ran r = run_wexlink(args);
    EXPECT_EQ(r.code, 0) << r.err << "\n" << dir.read("screen.txt");
    for (std::size_t size : sizes) {
      const std::string n = std::to_string(size) + ".bin";
      EXPECT_TRUE(testsupport::equal_up_to_padding(testsupport::pattern(size, static_cast<unsigned>(size) + 1),
                                                   dir.read(binary ? "DL" + std::to_string(size) + ".BIN" : "dl" + n)))
          << "download of " << size << " bytes (a DOS program's new file has its DOS name)";
      EXPECT_TRUE(testsupport::equal_up_to_padding(testsupport::pattern(size, static_cast<unsigned>(size) + 2),
                                                   dir.read("board/up" + n)))
          << "upload of " << size << " bytes";
    }
    screens[binary] = dir.read("screen.txt");
  }
  EXPECT_EQ(screens[1], screens[0]);
}

}  // namespace

// The CPU library beside the runners holds every CPU emulator function
// listed as replaced in the library's place: the name is the replacement,
// and the emulator's own is kept beside it as library_<name>, so that the
// emulator calls the replacements and they can hand on to it; only the
// emulator's x86 part is linked: in the build under test, and in the
// release build with `make test-release`.
TEST(CpuLibrary, EveryReplacedEmulatorFunctionIsTheReplacement) {
  std::ifstream def(BOARDKIT_SOURCE_DIR "/machine/cpu/cpu_interposed.def");
  std::vector<std::string> names;
  for (std::string line; std::getline(def, line);)
    if (line.compare(0, 11, "INTERPOSED(") == 0) names.push_back(line.substr(11, line.find(')') - 11));
  ASSERT_EQ(names.size(), 16u);
  const std::string runner = testsupport::runner_path("tellurin");
  const std::string library = runner.substr(0, runner.rfind('/') + 1) + "libboardkit-cpu.so";
  const std::string cmd = "nm --defined-only '" + library + "'";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Each defined function's address by its name.
  std::map<std::string, std::string> text;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    char address[64], type[8], name[1024];
    if (std::sscanf(line, "%63s %7s %1023s", address, type, name) == 3 && std::strchr("Tt", type[0]) && !type[1])
      text[name] = address;
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  for (const std::string& name : names) {
    ASSERT_EQ(text.count(name), 1u) << library << ": " << name << " is not the replacement";
    ASSERT_EQ(text.count("library_" + name), 1u) << library << ": the emulator's own " << name << " is not kept";
    EXPECT_NE(text[name], text["library_" + name]) << library << ": " << name;
  }
  EXPECT_EQ(text.count("arm_uc_init"), 0u) << library;
  EXPECT_EQ(text.count("ARM_global_init"), 0u) << library;
}
