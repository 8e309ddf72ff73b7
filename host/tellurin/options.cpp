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

// "CH:VOLTS" (an optional trailing V), "CH=VOLTSV" or "CH=COUNTS".
bool parse_adc(const std::string& s, Options::AdcInput* in) {
  if (s.size() < 3 || s[0] < '0' || s[0] > '7' || (s[1] != ':' && s[1] != '=')) return false;
  std::string v = s.substr(2);
  bool volts = s[1] == ':';
  if (!v.empty() && (v.back() == 'V' || v.back() == 'v')) {
    v.pop_back();
    volts = true;
  }
  if (!parse_number(v, &in->value)) return false;
  in->channel = s[0] - '0';
  in->counts = !volts;
  if (in->counts) {
    // Raw counts as the converter delivers them: a whole 16-bit word.
    if (in->value < 0 || in->value > 0xFFFF || in->value != std::floor(in->value)) return false;
  }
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
         "  --com2=sim         COM2 on a simulated peer that echoes every byte (default)\n"
         "  --com2=silent      COM2 on a simulated peer that sends nothing\n"
         "  --com2=pty         COM2 on a new pseudo-terminal (its name goes to standard\n"
         "                     error)\n"
         "  --com2=PATH        COM2 on a tty device; its speed and frame follow the port\n"
         "  --com2=tcp:HOST:PORT  COM2 on a TCP connection\n"
         "  --com2=listen:PORT COM2 on one TCP connection accepted on 127.0.0.1\n"
         "                     (every real line runs in real time; --line= is the same)\n"
         "  --adc=CH:VOLTS     converter input of channel CH (0-7) in volts, e.g. --adc=3:2.5\n"
         "  --adc=CH=COUNTS    the same as the raw result, e.g. --adc=3=2048 (0-65535);\n"
         "                     --adc=3=2.5V is volts again (default: channel n reads\n"
         "                     n*512+256 counts)\n"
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
         "Time is virtual unless COM2 is a real line or standard input is a terminal\n"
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
    } else if (starts_with(a, "--com2=", &v) || starts_with(a, "--line=", &v)) {
      if (v.empty()) {
        *error = a + " needs a value: sim, silent, pty, PATH, tcp:HOST:PORT or listen:PORT";
        return std::nullopt;
      }
      o.com2 = v == "echo" ? "sim" : v;
    } else if (starts_with(a, "--adc=", &v)) {
      Options::AdcInput in{};
      if (!parse_adc(v, &in)) {
        *error = "--adc=" + v + ": expected CH:VOLTS or CH=COUNTS with CH 0 to 7, e.g. --adc=3:2.5 or --adc=3=2048";
        return std::nullopt;
      }
      o.adc.push_back(in);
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
