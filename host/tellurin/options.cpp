#include "host/tellurin/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/lib/run/runner_frame.h"

namespace tellurin {
namespace {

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
bool parse_adc(const std::string& s, AdcSetting* in) {
  std::string why;
  if (s.size() < 3 || (s[1] != ':' && s[1] != '=') || !parse_adc_channel(s.substr(0, 1), &in->channel, &why))
    return false;
  const std::string v = s.substr(2);
  if (s[1] == ':' && v[0] == '=') return false;
  return parse_adc_value(s[1] == '=' ? "=" + v : v, in, &why);
}

// "PIN:0" or "PIN:1".
bool parse_pio(const std::string& s, PinSetting* pin, std::string* why) {
  const std::size_t colon = s.find(':');
  if (colon == std::string::npos) {
    *why = "expected PIN:0 or PIN:1";
    return false;
  }
  return parse_pio_line(s.substr(0, colon), &pin->line, why) && parse_level(s.substr(colon + 1), &pin->level, why);
}

// The table: the shared options and tellurin's own, writing into o.
host::CommandLine command_line(Options* o) {
  const host::CommonDefaults& d = host::tellurin_defaults();
  host::CommandLine line = host::begin_command_line(o, d);
  line.add({"adc", "CH:VOLTS", "",
            host::help_entry("--adc=CH:VOLTS", "converter input of channel CH (0-7) in volts, e.g. --adc=3:2.5",
                             d.help_column) +
                host::help_entry("--adc=CH=COUNTS",
                                 "the same as the raw result, e.g. --adc=3=2048 (0-65535); --adc=3=2.5V is volts "
                                 "again (default: channel n reads n*512+256 counts)",
                                 d.help_column),
            [o](const std::string& v, std::string* error) {
              AdcSetting in{};
              if (!parse_adc(v, &in)) {
                *error = host::bad_value(
                    "adc", v, "is neither CH:VOLTS nor CH=COUNTS with CH 0 to 7 (--adc=3:2.5, --adc=3=2048)");
                return false;
              }
              o->adc.push_back(in);
              return true;
            }});
  line.add({"pio", "PIN:0|1",
            "the level at the pin of PIO line PIN (0-31; not 18, the converter's busy line); repeatable; unset pins "
            "are high",
            "", [o](const std::string& v, std::string* error) {
              PinSetting pin;
              std::string why;
              if (!parse_pio(v, &pin, &why)) {
                *error = "--pio=" + v + ": " + why + " (e.g. --pio=5:0)";
                return false;
              }
              o->pio.push_back(pin);
              return true;
            }});
  line.add(host::parsed_option(
      "key-interval", "MS",
      "without a script, standard input's bytes are the keys, one every MS milliseconds of board time (default 100)",
      [o](const std::string& v) { return parse_number(v, &o->key_interval_ms) && o->key_interval_ms >= 0; },
      "is not a number of milliseconds"));
  line.heading("DOS program files:");
  host::add_program_options(&line, o, d);
  host::add_help_options(&line, o);
  // -h is --help too.
  line.set_word_rule([o](const std::string& word, std::string*) {
    if (word != "-h") return host::WordIs::Positional;
    o->help = true;
    return host::WordIs::Taken;
  });
  return line;
}

}  // namespace

namespace {

// What --help says before and after the options.
const char kUsageHead[] =
    "usage: tellurin [OPTION]... PROGRAM...\n"
    "Boots an emulated Tellurin board and runs the programs in order on it.\n"
    "Programs: telsvc (the board I/O service, stays resident), teldemo (the example),\n"
    "or the path of a DOS program file (.COM or .EXE), run on the board's CPU. A\n"
    "PROGRAM word with blanks is a command line: \"PROG.COM /X 5\" runs PROG.COM with\n"
    "the command tail \"/X 5\". After a lone --, every word is a PROGRAM. Every real\n"
    "line on COM2 runs in real time.\n"
    "\n";
const char kUsageTime[] =
    "\n"
    "Time is virtual unless COM2 is a real line or standard input is a terminal\n"
    "without a script (then the keyboard is live; Ctrl-] leaves with exit code 130).\n";

}  // namespace

std::string usage_text() {
  return kUsageHead + host::help_of(command_line) + kUsageTime +
         host::exit_code_help(
             {"the last program's", "board", "", "", "", " or when the user leaves a live run with Ctrl-]"});
}

std::optional<Options> parse_options(int argc, char** argv, std::string* error) {
  std::optional<Options> o = host::read_command_line(argc, argv, command_line, &Options::programs, error);
  if (!o) return std::nullopt;
  if (o->debug.gdb_port != 0 && !o->programs.empty()) {
    bool file = false;
    for (const std::string& p : o->programs) file = file || host::is_program_file_name(p);
    if (!file) {
      *error = host::gdb_needs_program(".COM or .EXE");
      return std::nullopt;
    }
  }
  if (!o->help && !o->version && o->programs.empty()) {
    *error = "no program named (telsvc, teldemo or a .COM or .EXE file)";
    return std::nullopt;
  }
  return o;
}

}  // namespace tellurin
