#include "host/tellurin/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tellurin {
namespace {

bool parse_hex_word(const std::string& s, std::uint16_t* out) {
  std::string t = s;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 4) return false;
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *out = static_cast<std::uint16_t>(std::strtoul(t.c_str(), nullptr, 16));
  return true;
}

bool parse_number(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "CH:VOLTS", volts with an optional trailing V.
bool parse_adc(const std::string& s, int* ch, double* volts) {
  std::size_t colon = s.find(':');
  if (colon != 1 || s[0] < '0' || s[0] > '7') return false;
  std::string v = s.substr(colon + 1);
  if (!v.empty() && (v.back() == 'V' || v.back() == 'v')) v.pop_back();
  if (!parse_number(v, volts)) return false;
  *ch = s[0] - '0';
  return true;
}

bool starts_with(const std::string& s, const char* prefix, std::string* rest) {
  std::size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  *rest = s.substr(n);
  return true;
}

}  // namespace

const char* usage_text() {
  return "usage: tellurin [options] PROGRAM...\n"
         "Boots an emulated Tellurin board and runs the programs in order on it.\n"
         "Programs: telsvc (the board I/O service, stays resident), teldemo (the example).\n"
         "  --ident=WORD       board identification word, hexadecimal (default 44FD;\n"
         "                     43FD is the Wexmoor board); --ident=fail: the call fails\n"
         "  --line=echo        COM2 on a simulated peer that echoes every byte (default)\n"
         "  --line=silent      COM2 on a simulated peer that sends nothing\n"
         "  --line=pty         COM2 on a pseudo-terminal, in real time (its name goes to\n"
         "                     standard error)\n"
         "  --adc=CH:VOLTS     converter input of channel CH (0-7), e.g. --adc=3:2.5\n"
         "                     (default: channel n reads n*512+256 counts)\n"
         "  --script=FILE      keyboard script (- for standard input), one command a line:\n"
         "                       type TEXT            keys for TEXT (C escapes: \\r \\xHH ...)\n"
         "                       key NAME             one named key (enter, esc, f1, ...)\n"
         "                       wait SECONDS         let board time pass\n"
         "                       expect TEXT [SECONDS] wait until the console shows TEXT\n"
         "                                            (10 s unless given; \"TEXT\" quoted)\n"
         "                       send TEXT            the simulated peer sends TEXT to COM2\n"
         "  --key-interval=MS  without a script, standard input's bytes are the keys,\n"
         "                     one every MS milliseconds of board time (default 100)\n"
         "  --time-limit=S     stop a run after S seconds of virtual time (default 60)\n"
         "  --help             this text\n"
         "Time is virtual unless --line=pty is given or standard input is a terminal\n"
         "without a script (then the keyboard is live; Ctrl-] leaves with exit code 130).\n"
         "Exit code: the last program's; 2 for a bad option, 3 for a failed script,\n"
         "5 when the emulated machine stops on an error.\n";
}

std::optional<Options> parse_options(int argc, char** argv, std::string* error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (starts_with(a, "--ident=", &v)) {
      if (v == "fail") {
        o.ident_fails = true;
      } else if (!parse_hex_word(v, &o.ident)) {
        *error = "--ident=" + v + ": not a hexadecimal word (0000-FFFF) nor \"fail\"";
        return std::nullopt;
      } else {
        o.ident_fails = false;
      }
    } else if (starts_with(a, "--line=", &v)) {
      if (v == "echo") {
        o.line = LineKind::Echo;
      } else if (v == "silent") {
        o.line = LineKind::Silent;
      } else if (v == "pty") {
        o.line = LineKind::Pty;
      } else {
        *error = "--line=" + v + ": unknown line (echo, silent or pty)";
        return std::nullopt;
      }
    } else if (starts_with(a, "--adc=", &v)) {
      int ch = 0;
      double volts = 0;
      if (!parse_adc(v, &ch, &volts)) {
        *error = "--adc=" + v + ": expected CH:VOLTS with CH 0 to 7, e.g. --adc=3:2.5";
        return std::nullopt;
      }
      o.adc.emplace_back(ch, volts);
    } else if (starts_with(a, "--script=", &v)) {
      if (v.empty()) {
        *error = "--script= needs a file name (or - for standard input)";
        return std::nullopt;
      }
      o.script = v;
    } else if (starts_with(a, "--key-interval=", &v)) {
      if (!parse_number(v, &o.key_interval_ms) || o.key_interval_ms < 0) {
        *error = "--key-interval=" + v + ": not a number of milliseconds";
        return std::nullopt;
      }
    } else if (starts_with(a, "--time-limit=", &v)) {
      if (!parse_number(v, &o.time_limit_s) || o.time_limit_s <= 0) {
        *error = "--time-limit=" + v + ": not a positive number of seconds";
        return std::nullopt;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      *error = a + ": unknown option (see --help)";
      return std::nullopt;
    } else {
      o.programs.push_back(a);
    }
  }
  if (!o.help && o.programs.empty()) {
    *error = "no program named (telsvc, teldemo; see --help)";
    return std::nullopt;
  }
  return o;
}

}  // namespace tellurin
