// WEXLINK's option parser against arbitrary argument lists.
//
// The input is split at zero bytes into arguments (argv[0] is the program's
// own path). parseoptions runs as a DOS program in a PcMachine; it may end the
// program through exit(), which run_program catches. Beside the absence of
// faults, the settings and the way the run ended must agree with a model of
// the option rules: left to right, the first argument that ends the program
// stops the loop, a later option overrides an earlier one, and the run prints
// exactly the help or the one error message that ended it, or nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "terminal/settings.h"
#include "terminal/startup.h"
#include "tests/support/wexlink_settings.h"

namespace {

constexpr int kReturned = 99;  // parseoptions came back: start-up would go on

struct Outcome {
  int code = kReturned;
  std::string out;  // what the run prints on standard output
  unsigned base = 0x3F8;
  unsigned vector = 0x0C;
  long bauddiv = 12;
};

// Decimal as the options read it: blanks, an optional sign, digits. Large
// values are held far above any accepted one.
bool decimal(const char* p, long* value) {
  long v = 0;
  bool neg = false;
  int digits = 0;
  while (*p == ' ') p++;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  for (; *p >= '0' && *p <= '9'; p++, digits++)
    if (v < 100000000L) v = v * 10 + (*p - '0');
  *value = neg ? -v : v;
  return digits > 0;
}

// Hexadecimal digits up to the first other character, kept to 16 bits.
bool hex(const char* p, unsigned* value) {
  unsigned v = 0;
  int digits = 0;
  for (;; p++, digits++) {
    char c = *p;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    v = ((v << 4) | static_cast<unsigned>(d)) & 0xFFFFu;
  }
  if (digits) *value = v;
  return digits > 0;
}

Outcome help(Outcome o) {
  o.code = 0;
  for (const char* line : wexlink::hmsg) o.out += std::string("\n") + line;
  o.out += "\nUsage:  WEXLINK.EXE <filespec> [options]\n";
  return o;
}

Outcome refused(Outcome o, const char* message) {
  o.code = 1;
  o.out = message;
  return o;
}

Outcome model(const std::vector<std::string>& args) {
  Outcome o;
  long n = 0;
  for (std::size_t i = 1; i < args.size(); i++) {
    const char* a = args[i].c_str();
    if (std::strcmp(a, "?") == 0) return help(o);
    if (a[0] != '/' || a[1] == 0) continue;
    switch (a[1]) {
      case 'B':
      case 'b':
        if (!decimal(a + 2, &n) || n < 4 || n > 115200) return refused(o, "Error:  improper baud rate\n");
        o.bauddiv = 115200 / n;
        break;
      case 'A':
      case 'a':
        hex(a + 2, &o.base);
        break;
      case 'I':
      case 'i':
        if (!decimal(a + 2, &n) || n < 2 || n > 7) return refused(o, "Error:  improper IRQ number\n");
        o.vector = static_cast<unsigned>(n + 8);
        break;
      case '?':
        return help(o);
      default:
        break;
    }
  }
  return o;
}

// Standard output goes to an unnamed temporary file for the whole process,
// emptied before each run and read back after it.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    if (!file_ || dup2(fileno(file_), STDOUT_FILENO) < 0) std::abort();
  }
  ~StdoutCapture() { std::fclose(file_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  void clear() {
    std::fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) std::abort();
  }
  std::string text() {
    std::fflush(stdout);
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(STDOUT_FILENO, buf, sizeof buf, at)) > 0; at += n)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::FILE* file_;
};

[[noreturn]] void fail_text(const std::string& got, const std::string& want) {
  std::fprintf(stderr, "options_fuzz: printed \"%s\", expected \"%s\"\n", got.c_str(), want.c_str());
  std::abort();
}

[[noreturn]] void fail(const char* what, long got, long want) {
  std::fprintf(stderr, "options_fuzz: %s: got %ld (0x%lX), expected %ld (0x%lX)\n", what, got, got, want, want);
  std::abort();
}

void reset_settings() { testsupport::reset_wexlink_settings(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"C:\\WEXLINK.EXE"};
  std::string cur;
  for (std::size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size) args.push_back(cur);

  reset_settings();
  static mach::PcMachine m;  // one machine for the process: the parts under test touch no hardware
  static StdoutCapture out;
  out.clear();
  mach::RunResult r = m.run_program(
      [](int argc, char** argv) {
        wexlink::parseoptions(argc, argv);
        return kReturned;
      },
      args);
  std::fflush(stdout);

  Outcome want = model(args);
  if (r.code != want.code) fail("end of the run (99: returned)", r.code, want.code);
  if (r.resident) fail("program stayed resident", 1, 0);
  std::string printed = out.text();
  if (printed != want.out) fail_text(printed, want.out);
  if (wexlink::iop1.base != want.base) fail("iop1.base", wexlink::iop1.base, want.base);
  if (wexlink::iop1.vector != want.vector) fail("iop1.vector", wexlink::iop1.vector, want.vector);
  if (wexlink::iop1.vector < 0x0A || wexlink::iop1.vector > 0x0F)
    fail("iop1.vector out of 0x0A..0x0F", wexlink::iop1.vector, 0x0C);
  if (wexlink::bauddiv != want.bauddiv) fail("bauddiv", wexlink::bauddiv, want.bauddiv);
  if (wexlink::bauddiv < 1 || wexlink::bauddiv > 28800) fail("bauddiv out of 1..28800", wexlink::bauddiv, 12);
  if (wexlink::xfrbauddiv != static_cast<word>(wexlink::bauddiv))
    fail("xfrbauddiv differs from bauddiv", wexlink::xfrbauddiv, wexlink::bauddiv);
  if (wexlink::chardelay != 10) fail("chardelay changed", wexlink::chardelay, 10);
  if (!std::memchr(wexlink::filename, 0, sizeof wexlink::filename)) fail("filename lost its end", 0, 0);
  return 0;
}
