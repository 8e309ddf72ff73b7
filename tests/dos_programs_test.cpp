// The real-mode builds (build-dos/*.COM, made by scripts/dosbuild.sh) run in
// DOSBox without a display: a batch file runs each program with its standard
// output redirected to a file and records the exit code with an ERRORLEVEL
// ladder. DOSBox's PC answers the configuration call with model 0xFC, so
// TELSVC and TELDEMO take the refusal paths there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "terminal/startup.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"WEXLINK.COM", "TELSVC.COM", "TELDEMO.COM"};

bool on_path(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The directory holding the three programs, built here when they are missing;
// empty when they cannot be had.
std::string dos_build_dir() {
  const std::string dir = std::string(BOARDKIT_SOURCE_DIR) + "/build-dos";
  auto complete = [&] {
    for (const char* p : kPrograms)
      if (!fs::exists(dir + "/" + p)) return false;
    return true;
  };
  if (!complete() && on_path("clang++") && on_path("ld.lld"))
    std::system(("'" + std::string(BOARDKIT_SOURCE_DIR) + "/scripts/dosbuild.sh' '" + dir + "' >/dev/null").c_str());
  return complete() ? dir : std::string();
}

// One program run of a batch: command line, then what it printed and its exit code.
struct DosRun {
  explicit DosRun(std::string c) : command(std::move(c)) {}
  std::string command;
  std::string out;
  int code = -1;
};

class DosBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed";
    build_ = dos_build_dir();
    if (build_.empty()) GTEST_SKIP() << "the DOS programs are not built (make dos)";
    for (const char* p : kPrograms) fs::copy_file(build_ + "/" + p, fs::path(dir_.path()) / p);
  }

  // Runs each command in one DOSBox session and fills in what it printed and
  // its exit code (0 to 8, or 255 for anything at or above that).
  void run(std::vector<DosRun>& runs) {
    std::string bat = "@ECHO OFF\r\n";
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string n = std::to_string(i);
      bat += runs[i].command + " > OUT" + n + ".TXT\r\n";
      // IF ERRORLEVEL k holds for codes k and above; every command after the
      // ladder's jump may reset the level, so the jump comes first.
      const int levels[] = {255, 8, 7, 6, 5, 4, 3, 2, 1};
      for (int level : levels)
        if (level > 0) bat += "IF ERRORLEVEL " + std::to_string(level) + " GOTO L" + n + "_" + std::to_string(level) + "\r\n";
      bat += "ECHO 0 > RC" + n + ".TXT\r\nGOTO D" + n + "\r\n";
      for (int level : levels) {
        const std::string l = std::to_string(level);
        if (level > 0) bat += ":L" + n + "_" + l + "\r\nECHO " + l + " > RC" + n + ".TXT\r\nGOTO D" + n + "\r\n";
      }
      bat += ":D" + n + "\r\n";
    }
    bat += "exit\r\n";
    dir_.write("RUN.BAT", bat);
    // DOSBox keeps its own settings under HOME: the test directory.
    const std::string cmd = "cd '" + dir_.path() + "' && HOME='" + dir_.path() +
                            "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -c 'mount c \"" +
                            dir_.path() + "\"' -c 'c:' -c 'RUN.BAT' >dosbox.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "dosbox did not finish: " << read_file(fs::path(dir_.path()) / "dosbox.log");
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const fs::path out = fs::path(dir_.path()) / ("OUT" + std::to_string(i) + ".TXT");
      const fs::path rc = fs::path(dir_.path()) / ("RC" + std::to_string(i) + ".TXT");
      ASSERT_TRUE(fs::exists(out) && fs::exists(rc)) << runs[i].command << " left no output";
      runs[i].out = read_file(out);
      runs[i].code = std::atoi(read_file(rc).c_str());
    }
  }

  testsupport::TempDir dir_;
  std::string build_;
};

// The help text exactly as the program has it, with DOS line ends, under the
// name the program was started by.
std::string help_text(const std::string& progname) {
  std::string s;
  for (const char* line : wexlink::hmsg) s += std::string("\r\n") + line;
  return s + "\r\nUsage:  " + progname + " <filespec> [options]\r\n";
}

TEST_F(DosBoxTest, WexlinkOptionsPrintHelpOrErrorsWithTheirExitCodes) {
  const std::string baud = "Error:  improper baud rate\r\n";
  const std::string irq = "Error:  improper IRQ number\r\n";
  struct Case {
    const char* command;
    std::string out;
    int code;
  };
  const std::vector<Case> cases = {
      {"WEXLINK.COM /?", help_text("WEXLINK.COM"), 0},
      {"WEXLINK.COM ?", help_text("WEXLINK.COM"), 0},
      {"WEXLINK.COM /B9600 /?", help_text("WEXLINK.COM"), 0},
      {"WEXLINK.COM /B0", baud, 1},
      {"WEXLINK.COM /b115201", baud, 1},
      {"WEXLINK.COM /Bfast", baud, 1},
      {"WEXLINK.COM /I9", irq, 1},
      {"WEXLINK.COM /I1", irq, 1},
      {"WEXLINK.COM /I9 /?", irq, 1},
      // the name in the usage line is the one the program was started by
      {"COPY WEXLINK.COM TERM.COM > NUL\r\nTERM.COM /?", help_text("TERM.COM"), 0},
  };
  std::vector<DosRun> runs;
  for (const Case& c : cases) runs.emplace_back(c.command);
  run(runs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(runs[i].out, cases[i].out);
    EXPECT_EQ(runs[i].code, cases[i].code);
  }
}

TEST_F(DosBoxTest, TelsvcRefusesAnotherMachineWithExitCode1) {
  std::vector<DosRun> runs = {DosRun("TELSVC.COM")};
  run(runs);
  EXPECT_EQ(runs[0].out,
            "TELSVC v1.01 for Tellurin, Copyright (c) 1997 Amberlane\r\n"
            "Error:  this program is for the Amberlane Tellurin only.\r\n");
  EXPECT_EQ(runs[0].code, 1);
}

TEST_F(DosBoxTest, TeldemoRefusesAnotherMachineWithExitCode0) {
  std::vector<DosRun> runs = {DosRun("TELDEMO.COM")};
  run(runs);
  EXPECT_EQ(runs[0].out,
            "TELDEMO.EXE Example QuickBasic program for Amberlane Tellurin\r\n"
            "This program runs only on the Amberlane Tellurin\r\n");
  EXPECT_EQ(runs[0].code, 0);
}

}  // namespace
