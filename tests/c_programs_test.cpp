// C programs built with Debian's bcc (bcc -Md -0, its own DOS library) from
// tests/c/ and ckit/, run on both boards' DOS and, where DOSBox is there, on
// its PC, whose answers are the reference: stdio files past 64 KiB, append,
// seek, rename and remove; directories, find first and next, the current
// directory; arguments, malloc, the date and exit codes; the tick (on the
// PC only: the Tellurin's BIOS has no tick yet); drive C:'s root that no
// name leaves; a call the DOS does not know; and the C kit's example on the
// Tellurin's strict 80186.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bcc_build.h"
#include "tests/support/dos_build.h"
#include "tests/support/dosbox_run.h"
#include "tests/support/program_run.h"
#include "tests/support/tellurin_run.h"
#include "tests/support/wexlink_child.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Ran;

// DOS line ends as Linux ones: the boards' and DOSBox's output compared as text.
std::string lf(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Ran run_wexlink(const std::vector<std::string>& args) {
  testsupport::WexlinkChild c(args);
  const int code = c.wait(120);
  return {code, c.out, c.err};
}

class CPrograms : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::bcc_available()) GTEST_SKIP() << testsupport::kBccMissing;
    std::string why;
    for (const char* name : {"files", "dirs", "args", "tick", "escape", "unknown"}) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string out = dir_.path() + "/" + upper + ".COM";
      ASSERT_TRUE(testsupport::bcc_build(std::string(BOARDKIT_SOURCE_DIR) + "/tests/c/" + name + ".c", out,
                                         {std::string(BOARDKIT_SOURCE_DIR) + "/tests/c"}, &why))
          << why;
    }
  }

  // A fresh folder holding the program files: a drive C: for one run.
  std::string drive(const std::string& name) const {
    const fs::path d = fs::path(dir_.path()) / name;
    fs::create_directories(d);
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().extension() == ".COM")
        fs::copy_file(e.path(), d / e.path().filename(), fs::copy_options::overwrite_existing);
    return d.string();
  }

  // The command line run on the Tellurin (its PROGRAM word) and the PC (--program).
  Ran on_tellurin(const std::string& command, const std::string& extra = "") {
    const std::string root = drive("tel");
    std::vector<std::string> args = {"--cpu=186", "--dos-root=" + root};
    if (!extra.empty()) args.push_back(extra);
    args.push_back(root + "/" + command);
    return testsupport::run_tellurin(args, "");
  }
  Ran on_pc(const std::string& command) {
    const std::string root = drive("pc");
    return run_wexlink({"--headless", "--dos-root=" + root, "--program=" + root + "/" + command});
  }

  testsupport::TempDir dir_;
};

// Each program on the Tellurin, on the PC, and in DOSBox: the same words
// and exit code everywhere.
TEST_F(CPrograms, RunToTheEndWithTheAnswersDosboxGives) {
  const std::vector<std::string> commands = {"FILES.COM", "DIRS.COM", "ARGS.COM 3 b  c", "ARGS.COM"};
  std::vector<testsupport::DosRun> box;
  for (const std::string& c : commands) box.emplace_back(c);
  const bool have_dosbox = testsupport::on_path("dosbox");
  if (have_dosbox) {
    ASSERT_EQ(testsupport::run_dosbox(drive("box"), box), "");
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i]);
    fs::remove_all(fs::path(dir_.path()) / "tel");
    fs::remove_all(fs::path(dir_.path()) / "pc");
    const Ran tel = on_tellurin(commands[i]);
    const Ran pc = on_pc(commands[i]);
    EXPECT_EQ(tel.err.find("is not modelled"), std::string::npos) << tel.err;
    EXPECT_EQ(pc.err, "");
    EXPECT_EQ(lf(tel.out), pc.out);
    EXPECT_EQ(tel.code, pc.code);
    if (have_dosbox) {
      EXPECT_EQ(pc.out, lf(box[i].out)) << "DOSBox's PC is the reference";
      EXPECT_EQ(pc.code, box[i].code);
    }
  }
  // What the runs leave is the same too: the programs clean up after themselves.
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "tel" / "MOVED.DAT"));
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "tel" / "WORK"));
}

TEST_F(CPrograms, ArgumentsReachTheProgramAsCommandComGivesThem) {
  const Ran tel = on_tellurin("ARGS.COM 7 two  words");
  EXPECT_EQ(tel.code, 7);
  EXPECT_NE(tel.out.find("argc 4\r\nargv[1] [7]\r\nargv[2] [two]\r\nargv[3] [words]\r\n"), std::string::npos)
      << tel.out;
  EXPECT_NE(tel.err.find("tellurin: ARGS.COM: ended with exit code 7"), std::string::npos) << tel.err;
}

// The tick goes on while a program waits: on the PC, as in DOSBox.
TEST_F(CPrograms, TheTickGoesOnOnThePc) {
  const Ran pc = on_pc("TICK.COM");
  EXPECT_EQ(pc.out, "tick: goes on\n");
  EXPECT_EQ(pc.code, 0);
  if (testsupport::on_path("dosbox")) {
    std::vector<testsupport::DosRun> box = {testsupport::DosRun("TICK.COM")};
    ASSERT_EQ(testsupport::run_dosbox(drive("box"), box), "");
    EXPECT_EQ(lf(box[0].out), pc.out);
  }
}

// No name leads out of the root: "..", absolute names, another drive and
// links (to a folder or a file outside) all fail, and nothing outside is
// read, made or changed.
TEST_F(CPrograms, NoNameLeavesTheDrivesRoot) {
  const fs::path outside = fs::path(dir_.path()) / "tel";
  const std::string root = drive("tel/root");
  fs::create_directory(fs::path(root) / "SUB");
  std::ofstream(outside / "SECRET.TXT") << "secret";
  std::ofstream(fs::path(root) / "INSIDE.TXT") << "in";
  fs::create_directory_symlink(outside, fs::path(root) / "LINKDIR");
  fs::create_symlink(outside / "SECRET.TXT", fs::path(root) / "LINK.TXT");
  const Ran r = testsupport::run_tellurin({"--dos-root=" + root, root + "/ESCAPE.COM"}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lf(r.out),
            "open ..\\SECRET.TXT: -3\n"
            "open \\..\\SECRET.TXT: -3\n"
            "open C:\\..\\SECRET.TXT: -3\n"
            "open C:..\\SECRET.TXT: -3\n"
            "open SUB\\..\\..\\SECRET.TXT: -3\n"
            "open /etc/passwd: -3\n"
            "open LINKDIR\\SECRET.TXT: -3\n"
            "open LINK.TXT: -3\n"
            "open D:\\SECRET.TXT: -3\n"
            "create ..\\NEW.TXT: -3\n"
            "rename out: -3\n"
            "remove ..\\SECRET.TXT: -3\n"
            "chdir ..: -3\n"
            "chdir LINKDIR: -3\n"
            "create SUB\\..\\MADE.TXT: made\n"
            "open \\MADE.TXT: inside\n");
  EXPECT_EQ(slurp(outside / "SECRET.TXT"), "secret");
  EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(outside / "OUT.TXT"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "INSIDE.TXT"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "MADE.TXT"));
}

TEST_F(CPrograms, ARootThatIsNoFolderIsRefusedBeforeAnythingRuns) {
  const Ran r = testsupport::run_tellurin({"--dos-root=" + dir_.path() + "/none", dir_.path() + "/ARGS.COM"}, "");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tellurin: --dos-root=" + dir_.path() +
                       "/none: cannot open it as drive C:'s root: No such file or directory\n");
  const Ran w =
      run_wexlink({"--headless", "--dos-root=" + dir_.path() + "/none", "--program=" + dir_.path() + "/ARGS.COM"});
  EXPECT_EQ(w.code, 2);
  EXPECT_EQ(w.err, "wexlink: --dos-root=" + dir_.path() +
                       "/none: cannot open it as drive C:'s root: No such file or directory\n");
}

// A call the DOS does not know fails with AX=1, and one line names it and
// where it was made, once however often it is made; --dos-strict stops the
// run there instead.
TEST_F(CPrograms, AnUnknownCallFailsWithAx1AndOneLine) {
  const Ran r = on_tellurin("UNKNOWN.COM");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(lf(r.out), "AX=0001 carry=1\nAX=0001 carry=1\n");
  const std::string head = "tellurin: DOS: INT 21h AH=E0h is not modelled (called at ";
  ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
  const std::string rest = r.err.substr(head.size());
  EXPECT_EQ(rest.substr(4, 1), ":") << r.err;
  EXPECT_EQ(rest.substr(9),
            "); it returned AX=0001h with the carry set\ntellurin: UNKNOWN.COM: ended with exit code 0\n")
      << r.err;
  const Ran w = on_pc("UNKNOWN.COM");
  EXPECT_EQ(w.out, "AX=0001 carry=1\nAX=0001 carry=1\n");
  EXPECT_NE(w.err.find("wexlink: DOS: INT 21h AH=E0h is not modelled (called at "), std::string::npos) << w.err;

  const Ran strict = on_tellurin("UNKNOWN.COM", "--dos-strict");
  EXPECT_EQ(strict.code, 5);
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(strict.err,
            "tellurin: UNKNOWN.COM: the emulated board stopped: INT 21h AH=E0h: DOS function not modelled\n");
}

// The C kit's example: TELSVC resident, then the example on the strict
// 80186, through the service: the simulated peer echoes its line, the
// converter gives each channel's default, the PIO its inputs.
TEST(CKit, TheExampleRunsOnTheStrict80186ThroughTelsvc) {
  testsupport::TempDir dir;
  std::string why;
  const std::string out = dir.path() + "/BOARDIO.COM";
  if (!testsupport::bcc_available()) GTEST_SKIP() << testsupport::kBccMissing;
  ASSERT_TRUE(testsupport::bcc_build(std::string(BOARDKIT_SOURCE_DIR) + "/ckit/boardio.c", out,
                                     {std::string(BOARDKIT_SOURCE_DIR) + "/ckit"}, &why))
      << why;
  const Ran r = testsupport::run_tellurin({"--cpu=186", "--adc=5=1000", "telsvc", out}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lf(r.out),
            "TELSVC v1.01 for Tellurin, Copyright (c) 1997 Amberlane\n"
            "received: HELLO FROM C\n"
            "channel 0: 256 counts\n"
            "channel 1: 768 counts\n"
            "channel 2: 1280 counts\n"
            "channel 3: 1792 counts\n"
            "channel 4: 2304 counts\n"
            "channel 5: 1000 counts\n"
            "channel 6: 3328 counts\n"
            "channel 7: 3840 counts\n"
            "PIO data 0: ffff, data 1: fffb\n"
            "done\n");
  EXPECT_NE(r.err.find("tellurin: BOARDIO.COM: ended with exit code 0"), std::string::npos) << r.err;
  // Without TELSVC the example says so.
  const Ran alone = testsupport::run_tellurin({"--cpu=186", out}, "");
  EXPECT_EQ(alone.code, 1);
  EXPECT_EQ(lf(alone.out), "TELSVC is not resident: run it first\n");
}

}  // namespace

namespace {

// DOS's own handlers as a program file meets them on the board.
TEST(DosHandlers, ADivideOverflowIsReportedAndEndsTheProgramAsCtrlCDoes) {
  testsupport::TempDir dir;
  // mov al,1; mov bl,0; div bl; ret
  const std::string path = dir.write("DIVIDE.COM", std::string("\xB0\x01\xB3\x00\xF6\xF3\xC3", 7));
  const Ran r = testsupport::run_tellurin({path}, "");
  EXPECT_EQ(r.out, "\r\nDivide overflow\r\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "tellurin: DIVIDE.COM: ended with exit code 0\n");
}

// The command tail after the program's name reaches its PSP at 80h as typed.
TEST(DosHandlers, TheCommandTailReachesThePsp) {
  testsupport::TempDir dir;
  // mov ah,40h; mov bx,1; mov cl,[80h]; mov ch,0; mov dx,81h; int 21h; ret
  const std::string path =
      dir.write("TAIL.COM", std::string("\xB4\x40\xBB\x01\x00\x8A\x0E\x80\x00\xB5\x00\xBA\x81\x00\xCD\x21\xC3", 17));
  const Ran r = testsupport::run_tellurin({path + " A  B"}, "");
  EXPECT_EQ(r.out, " A  B");
  EXPECT_EQ(r.code, 0);
  const Ran w = run_wexlink({"--headless", "--program=" + path + " /X", "5"});
  EXPECT_EQ(w.out, " /X 5");
}

}  // namespace
