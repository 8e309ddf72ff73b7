#include "tests/support/program_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

Printed run_capturing(mach::Machine& m, const mach::ProgramEntry& entry, const std::vector<std::string>& args) {
  Printed p;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  try {
    p.result = m.run_program(entry, args);
  } catch (...) {
    std::fflush(stdout);
    p.out = testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

mach::RunResult run_code(mach::Machine& m, const std::function<void()>& body, const std::string& path) {
  return m.run_program(
      [&](int, char**) {
        body();
        return 0;
      },
      {path});
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/boardkit-XXXXXX";
  char* d = mkdtemp(tmpl);
  if (!d) std::abort();
  path_ = d;
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::current_path(old_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream f(path_ + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

}  // namespace testsupport
