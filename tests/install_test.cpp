// The installed kit: the man pages name the options each runner's --help
// names; `cmake --install` into a temporary prefix gives runners that work
// from any other directory; the Debian package holds the same files, depends
// on the libraries the runners link, installs and removes cleanly, and
// Debian's lintian finds nothing to say about it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/runner_path.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct Ran {
  int code = -1;
  std::string out, err;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs cmd with /bin/sh; standard output and standard error apart.
Ran sh(const std::string& cmd) {
  const fs::path err = fs::temp_directory_path() / ("boardkit-install-err-" + std::to_string(::getpid()));
  Ran r;
  FILE* p = ::popen((cmd + " 2>'" + err.string() + "'").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = read_file(err);
  fs::remove(err);
  return r;
}

bool on_path(const std::string& tool) { return sh("command -v " + tool + " >/dev/null").code == 0; }

// The long options a help text lists: every "--name" that begins a line.
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> names;
  const std::regex option(R"(^\s+(--[a-z0-9-]+))");
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, option)) names.insert(m[1]);
  }
  return names;
}

// The long options a man page's OPTIONS section lists: the tag line after each .TP.
std::set<std::string> man_options(const std::string& page) {
  std::set<std::string> names;
  const std::regex option(R"(\\-\\-([a-z0-9\\-]+))");
  std::istringstream in(page);
  bool in_options = false, tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (line.rfind(".TP", 0) == 0) {
      tag = true;
      continue;
    }
    if (tag) {
      std::smatch m;
      if (std::regex_search(line, m, option))
        names.insert("--" + std::regex_replace(m[1].str(), std::regex(R"(\\)"), ""));
      tag = false;
    }
  }
  return names;
}

std::string joined(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& x : s) out += x + " ";
  return out;
}

class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, ListsTheOptionsThatHelpLists) {
  const std::string runner = GetParam();
  const Ran help = sh("'" + testsupport::runner_path(runner) + "' --help");
  ASSERT_EQ(help.code, 0) << help.err;
  const std::set<std::string> from_help = help_options(help.out);
  ASSERT_FALSE(from_help.empty()) << help.out;
  const std::string page = read_file(fs::path(BOARDKIT_SOURCE_DIR) / "man" / (runner + ".1"));
  ASSERT_FALSE(page.empty()) << "man/" << runner << ".1";
  EXPECT_EQ(joined(man_options(page)), joined(from_help)) << "man/" << runner << ".1 against " << runner << " --help";
  EXPECT_NE(page.find(".SH SYNOPSIS"), std::string::npos);
  EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
  EXPECT_NE(page.find(".SH EXAMPLES"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runners, ManPage, ::testing::Values("wexlink", "tellurin"));

// The kit installed into a temporary prefix; the tests run in another
// temporary directory.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = work_.path() + "/prefix";
    const Ran r =
        sh(std::string("cmake --install '") + BOARDKIT_BINARY_DIR + "' --prefix '" + prefix_ + "' >/dev/null");
    ASSERT_EQ(r.code, 0) << r.err;
    fs::create_directory(work_.path() + "/elsewhere");
  }
  // cmd in the other directory.
  Ran in_elsewhere(const std::string& cmd) { return sh("cd '" + work_.path() + "/elsewhere' && " + cmd); }

  TempDir work_;
  std::string prefix_;
};

TEST_F(Installed, TheRunnersManPagesAndDocumentationAreInPlace) {
  for (const char* f : {"bin/wexlink", "bin/tellurin"}) {
    const fs::perms p = fs::status(fs::path(prefix_) / f).permissions();
    EXPECT_NE(p & fs::perms::others_exec, fs::perms::none) << f;
  }
  // Compressed with no name or time inside (gzip -n): the same sources give the same files.
  for (const char* page : {"wexlink.1", "tellurin.1"}) {
    const std::string gz = prefix_ + "/share/man/man1/" + page + ".gz";
    EXPECT_EQ(sh("gzip -dc '" + gz + "'").out, read_file(fs::path(BOARDKIT_SOURCE_DIR) / "man" / page)) << page;
    const std::string header = read_file(gz).substr(0, 8);
    ASSERT_EQ(header.size(), 8u) << gz;
    EXPECT_EQ(header[3] & 0x08, 0) << page << ": no file name inside";
    EXPECT_EQ(header.substr(4, 4), std::string(4, '\0')) << page << ": no time stamp inside";
  }
  EXPECT_EQ(sh("gzip -dc '" + prefix_ + "/share/doc/boardkit/changelog.gz'").out,
            read_file(fs::path(BOARDKIT_SOURCE_DIR) / "cmake/deb/changelog"));
  for (const char* doc : {"README.md", "wexlink.ini"})
    EXPECT_EQ(read_file(fs::path(prefix_) / "share/doc/boardkit" / doc), read_file(fs::path(BOARDKIT_SOURCE_DIR) / doc))
        << doc;
  EXPECT_EQ(read_file(fs::path(prefix_) / "share/doc/boardkit/copyright"),
            read_file(fs::path(BOARDKIT_SOURCE_DIR) / "cmake/deb/copyright"));
}

TEST_F(Installed, WexlinkPrintsItsHelpFromAnotherDirectory) {
  const Ran r = in_elsewhere("'" + prefix_ + "/bin/wexlink' --headless /? </dev/null");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Usage:  WEXLINK.EXE <filespec> [options]"), std::string::npos) << r.out;
}

TEST_F(Installed, WexlinkTalksToTheSimulatedBoardWithTheExampleSettings) {
  const std::string dir = work_.path() + "/elsewhere";
  fs::copy_file(prefix_ + "/share/doc/boardkit/wexlink.ini", dir + "/wexlink.ini");
  std::ofstream(dir + "/session.txt") << "expect AltX-quit\ntype hello\\r\nexpect \"wexmoor> hello\" 5\nkey alt-x\n";
  const Ran r =
      in_elsewhere("'" + prefix_ + "/bin/wexlink' --headless --script=session.txt --dump-screen=screen.txt </dev/null");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(read_file(dir + "/screen.txt").find("\nwexmoor> hello\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir + "/wexmoor")) << "the board folder is made in the current directory";
}

TEST_F(Installed, TellurinRunsTelsvcAndTeldemo) {
  const Ran r = in_elsewhere("printf 'abc!x' | '" + prefix_ + "/bin/tellurin' telsvc teldemo");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("TELSVC v1.01 for Tellurin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TELDEMO.EXE Example QuickBasic program for Amberlane Tellurin"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("tellurin: teldemo: ended with exit code 0"), std::string::npos) << r.err;
}

// A program file runs on the CPU core of the installed runner, which loads
// the CPU library from the installation; without it the run ends, saying
// which library and where it looked.
TEST_F(Installed, TellurinRunsAProgramFileWithTheInstalledCpuLibrary) {
  const std::string dir = work_.path() + "/elsewhere";
  fs::copy_file(std::string(BOARDKIT_BINARY_DIR) + "/guest/hello.bin", dir + "/HELLO.COM");
  const std::string run = "'" + prefix_ + "/bin/tellurin' --cpu=186 HELLO.COM </dev/null";
  Ran r = in_elsewhere(run);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Hello"), std::string::npos) << r.out;
  const Ran version = in_elsewhere("'" + prefix_ + "/bin/tellurin' --version");
  EXPECT_NE(version.out.find("\nCPU emulator: Unicorn 2."), std::string::npos) << version.out;

  const std::string library = prefix_ + "/" BOARDKIT_CPU_LIBRARY_DESTINATION "/libboardkit-cpu.so";
  ASSERT_TRUE(fs::exists(library)) << library;
  fs::remove(library);
  r = in_elsewhere(run);
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("tellurin: the CPU core needs Unicorn 2: cannot load the CPU library libboardkit-cpu.so: ", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(BOARDKIT_CPU_LIBRARY_DESTINATION "/libboardkit-cpu.so"), std::string::npos) << r.err;
}

// The package that `make package` builds, made here into a temporary folder.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("cpack") || !on_path("dpkg-deb") || !on_path("dpkg-shlibdeps"))
      GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps is not installed";
    const Ran r = sh(std::string("cpack -G DEB --config '") + BOARDKIT_BINARY_DIR + "/CPackConfig.cmake' -B '" +
                     out_.path() + "' >/dev/null");
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().extension() == ".deb") deb_ = e.path().string();
    ASSERT_FALSE(deb_.empty()) << "no .deb in " << out_.path();
  }
  TempDir out_;
  std::string deb_;
};

const char* const kPackaged[] = {"./usr/bin/wexlink",
                                 "./usr/bin/tellurin",
                                 "./usr/lib/x86_64-linux-gnu/boardkit/libboardkit-cpu.so",
                                 "./usr/share/man/man1/wexlink.1.gz",
                                 "./usr/share/man/man1/tellurin.1.gz",
                                 "./usr/share/doc/boardkit/README.md",
                                 "./usr/share/doc/boardkit/wexlink.ini",
                                 "./usr/share/doc/boardkit/changelog.gz",
                                 "./usr/share/doc/boardkit/copyright"};

TEST_F(Package, NamesItsVersionAndTheLibrariesTheRunnersLink) {
  EXPECT_EQ(fs::path(deb_).filename().string().rfind("boardkit_1.0.0_", 0), 0u) << deb_;
  EXPECT_EQ(sh("dpkg-deb -f '" + deb_ + "' Package").out, "boardkit\n");
  EXPECT_EQ(sh("dpkg-deb -f '" + deb_ + "' Version").out, "1.0.0\n");
  const std::string depends = sh("dpkg-deb -f '" + deb_ + "' Depends").out;
  // The runners link the C library (and the C++ runtime is linked in);
  // the CPU emulator and the disassembler are linked into the CPU library.
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  for (const char* lib : {"libunicorn", "libcapstone"})
    EXPECT_EQ(depends.find(lib), std::string::npos) << lib << " in " << depends;
  EXPECT_EQ(sh("dpkg-deb -f '" + deb_ + "' Section").out, "comm\n");
  EXPECT_EQ(sh("dpkg-deb -f '" + deb_ + "' Suggests").out, "lrzsz\n");
  // The changelog's newest entry is this version.
  EXPECT_EQ(read_file(fs::path(BOARDKIT_SOURCE_DIR) / "cmake/deb/changelog").rfind("boardkit (1.0.0) ", 0), 0u);
}

// Debian's own check of a package: no error, no warning, nothing printed
// (root needs --allow-root, or lintian says that it runs as root).
TEST_F(Package, LintianFindsNothingToSay) {
  if (!on_path("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/deps.sh installs it)";
  const Ran r = sh(std::string("lintian ") + (geteuid() == 0 ? "--allow-root " : "") + "'" + deb_ + "'");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Package, HoldsTheRunnersManPagesAndDocumentation) {
  const Ran list = sh("dpkg-deb -c '" + deb_ + "' | awk '$1 !~ /^d/ { print $6 }' | sort");
  ASSERT_EQ(list.code, 0) << list.err;
  std::set<std::string> want(std::begin(kPackaged), std::end(kPackaged));
  std::string expected;
  for (const std::string& f : want) expected += f + "\n";
  EXPECT_EQ(list.out, expected);
}

// Installed into a root of its own (with an empty package database, so its
// dependencies are not checked), then removed: every file comes and goes.
TEST_F(Package, InstallsAndRemovesCleanly) {
  const std::string root = out_.path() + "/root";
  fs::create_directories(root + "/var/lib/dpkg/info");
  fs::create_directories(root + "/var/lib/dpkg/updates");
  std::ofstream(root + "/var/lib/dpkg/status").close();
  const std::string dpkg = "dpkg --root='" + root + "' --force-not-root --force-depends ";
  const Ran in = sh(dpkg + "-i '" + deb_ + "' >/dev/null");
  ASSERT_EQ(in.code, 0) << in.err;
  for (const char* f : kPackaged) EXPECT_TRUE(fs::exists(root + "/" + (f + 2))) << f;
  EXPECT_EQ(sh("'" + root + "/usr/bin/wexlink' --help | head -1").out,
            "usage: wexlink [OPTION]... [WEXLINK ARGUMENT]...\n");
  const Ran out = sh(dpkg + "-r boardkit >/dev/null");
  ASSERT_EQ(out.code, 0) << out.err;
  for (const char* f : kPackaged) EXPECT_FALSE(fs::exists(root + "/" + (f + 2))) << f;
  EXPECT_FALSE(fs::exists(root + "/usr")) << "no folder left behind";
}

}  // namespace
