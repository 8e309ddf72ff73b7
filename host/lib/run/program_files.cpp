#include "host/lib/run/program_files.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "machine/dos/dos_loader.h"

namespace host {
namespace {

bool ends_with_nocase(const std::string& s, const char* tail) {
  std::size_t n = std::char_traits<char>::length(tail);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

}  // namespace

namespace {

// A decimal number of millions from least to most, as a whole count.
bool parse_millions(const std::string& value, double least, double most, std::uint64_t* count) {
  if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) return false;
  char* end = nullptr;
  errno = 0;
  double millions = std::strtod(value.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(millions) || millions < least || millions > most) return false;
  *count = static_cast<std::uint64_t>(std::llround(millions * 1e6));
  return true;
}

}  // namespace

void split_program_word(const std::string& word, std::string* program, std::string* tail) {
  const std::size_t blank = word.find_first_of(" \t");
  *program = word.substr(0, blank);
  *tail = blank == std::string::npos ? "" : word.substr(blank + 1);
}

std::vector<std::string> tail_words(const std::string& tail) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = tail.find_first_not_of(" \t", at)) != std::string::npos) {
    const std::size_t end = tail.find_first_of(" \t", at);
    words.push_back(tail.substr(at, end - at));
    at = end;
  }
  return words;
}

bool is_program_file_name(const std::string& arg) {
  return ends_with_nocase(arg, ".com") || ends_with_nocase(arg, ".exe");
}

std::string program_file_title(const std::string& path) { return mach::dos_path_of(path).substr(3); }

bool parse_cpu(const std::string& value, mach::CpuModel* model) {
  if (value == "186") {
    *model = mach::CpuModel::i80186;
  } else if (value == "386") {
    *model = mach::CpuModel::i80386;
  } else {
    return false;
  }
  return true;
}

bool parse_cpu_speed(const std::string& value, std::uint64_t* instructions_per_second) {
  return parse_millions(value, 0.001, 10000, instructions_per_second);
}

bool parse_cpu_clock(const std::string& value, mach::CpuClock* clock) {
  return parse_millions(value, 0.1, 1000, &clock->hz);
}

std::unique_ptr<mach::CpuCore> make_cpu_core(mach::Machine& m, const CpuChoice& choice) {
  if (choice.instructions_per_second != 0)
    return std::make_unique<mach::CpuCore>(m, choice.model, choice.instructions_per_second);
  return std::make_unique<mach::CpuCore>(m, choice.model, choice.clock);
}

void DosStdout::put(std::uint8_t c) {
  if (cr_ && c != '\n') std::fputc('\r', stdout);
  cr_ = c == '\r';
  if (!cr_) std::fputc(c, stdout);
}

void DosStdout::finish() {
  if (cr_) std::fputc('\r', stdout);
  cr_ = false;
}

mach::RunResult run_program_file(mach::Machine& m, mach::Dos& dos, mach::CpuCore& core, const std::string& path,
                                 const std::vector<std::string>& args) {
  mach::ProgramFile file;
  file.path = path;
  file.args = args;
  core.set_program_name(program_file_title(path));
  return mach::run_program_file(m, dos, file, [&core](const mach::LoadedProgram& p) {
    mach::GuestRegs start;
    start.cs = p.cs;
    start.ip = p.ip;
    start.ss = p.ss;
    start.sp = p.sp;
    start.ds = start.es = p.psp;
    core.run(start);
  });
}

}  // namespace host
