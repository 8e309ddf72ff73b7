#include "host/lib/run/runner_options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "machine/pc/pc_machine.h"
#include "machine/tellurin/tellurin_machine.h"

namespace host {

std::string bad_value(const std::string& name, const std::string& value, const std::string& what) {
  return "--" + name + "=" + value + " " + what;
}

bool CommandLine::parse(int argc, char** argv, std::vector<std::string>* words, std::string* error) const {
  // The positional words are taken out first, in order; getopt_long sees
  // only the options.
  std::vector<char*> ours{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) words->push_back(argv[i]);
      break;
    }
    if (a.compare(0, 2, "--") == 0) {
      ours.push_back(argv[i]);
      continue;
    }
    const WordIs is = word_rule_ ? word_rule_(a, error) : WordIs::Positional;
    if (is == WordIs::Refused) return false;
    if (is == WordIs::Positional) words->push_back(a);
  }
  ours.push_back(nullptr);
  const int n = static_cast<int>(ours.size()) - 1;

  // Every value is optional to getopt_long, so that "--name VALUE" is never
  // read as one option; a value that is missing is told here.
  std::vector<option> table;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].name.empty()) continue;  // a heading
    table.push_back({options_[i].name.c_str(), options_[i].value.empty() ? no_argument : optional_argument, nullptr,
                     static_cast<int>(256 + i)});
  }
  table.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 0;  // a fresh scan each call
  int id;
  while ((id = getopt_long(n, ours.data(), ":", table.data(), nullptr)) != -1) {
    const std::string given = ours[optind - 1];
    const std::string name = given.substr(0, given.find('='));
    if (id < 256 || id >= 256 + static_cast<int>(options_.size())) {
      // getopt_long leaves optopt set for a known option given a value it takes not.
      *error = optopt != 0 ? "the option " + name + " takes no value" : "unknown option " + name;
      return false;
    }
    const RunnerOption& o = options_[static_cast<std::size_t>(id - 256)];
    const std::string value = optarg ? optarg : "";
    if (!o.value.empty() && value.empty()) {
      *error = "the option " + name + " needs a value: " + name + "=...";
      return false;
    }
    if (!o.set(value, error)) return false;
  }
  return true;
}

std::string CommandLine::help() const {
  std::string out;
  for (const RunnerOption& o : options_) {
    if (!o.help_lines.empty()) {
      out += o.help_lines;
      continue;
    }
    out += help_entry("--" + o.name + (o.value.empty() ? "" : "=" + o.value), o.help, column_);
  }
  return out;
}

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

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

RunnerOption parsed_option(const std::string& name, const std::string& value_name, const std::string& help,
                           std::function<bool(const std::string&)> parse, const std::string& refusal) {
  return {name, value_name, help, "", [name, parse, refusal](const std::string& v, std::string* error) {
            if (parse(v)) return true;
            *error = bad_value(name, v, refusal);
            return false;
          }};
}

RunnerOption flag_option(const std::string& name, const std::string& help, bool* to, bool value) {
  return {name, "", help, "", [to, value](const std::string&, std::string*) {
            *to = value;
            return true;
          }};
}

RunnerOption text_option(const std::string& name, const std::string& value_name, const std::string& help,
                         std::string* to) {
  return {name, value_name, help, "", [to](const std::string& v, std::string*) {
            *to = v;
            return true;
          }};
}

// wexlink: COM1 on the simulated board, a 386 at the PC's clock, an hour of virtual time.
const CommonDefaults& wexlink_defaults() {
  static const CommonDefaults d = {
      "wexlink",
      25,
      "line",
      "the line",
      {LineKind::Board},
      mach::PcOptions().ident,
      "00FC; 43FD is a Wexmoor board",
      {mach::CpuModel::i80386, mach::kPcClock},
      3600,
      "types keys and waits for the screen (type, key, wait, expect; - for standard input); with the simulated "
      "board the run goes in virtual time",
      "the program file"};
  return d;
}

// tellurin: COM2 on the echoing peer, the board's own 80186 at its clock, a minute of virtual time.
const CommonDefaults& tellurin_defaults() {
  static const CommonDefaults d = {"tellurin",
                                   21,
                                   "com2",
                                   "COM2",
                                   {LineKind::Echo, LineKind::Silent},
                                   mach::TellurinOptions().ident,
                                   "44FD; 43FD is the Wexmoor board",
                                   {mach::CpuModel::i80186, mach::kTellurinClock},
                                   60,
                                   "keyboard script (- for standard input), one command a line:\n"
                                   "  type TEXT         keys for TEXT (C escapes: \\r \\xHH ...)\n"
                                   "  key NAME          one named key (enter, esc, f1, ...)\n"
                                   "  wait SECONDS      lets board time pass\n"
                                   "  expect TEXT [SECONDS]\n"
                                   "                    waits until the console shows TEXT\n"
                                   "                    (10 s unless given; \"TEXT\" quoted)\n"
                                   "  send TEXT         the simulated peer sends TEXT to COM2\n"
                                   "  pin PIN 0|1       PIO line PIN's pin changes level\n"
                                   "  adc CH VOLTS      converter channel CH's input changes\n"
                                   "  adc CH =COUNTS    (or raw counts); the next conversion\n"
                                   "                    reads it",
                                   "DOS program files"};
  return d;
}

CommandLine begin_command_line(CommonOptions* o, const CommonDefaults& d) {
  CommandLine line(d.help_column);
  add_line_options(&line, o, d);
  return line;
}

void add_line_options(CommandLine* line, CommonOptions* o, const CommonDefaults& d) {
  o->line = default_line(d.ends);
  o->ident = d.ident;
  o->ident_fails = false;
  o->cpu = d.cpu;
  o->time_limit = static_cast<mach::ns_t>(d.time_limit_s * mach::kNsPerSec);

  const SimulatedEnds ends = d.ends;
  line->add({d.line_option, "FORM", "", line_help("--" + d.line_option, ends, line->column()),
             [o, ends](const std::string& v, std::string* error) { return parse_line(v, ends, &o->line, error); }});
  line->add(text_option("log", "FILE", "appends every byte " + d.line_name + " received to FILE", &o->log));
  line->add(flag_option("log-sent", "with --log, what " + d.line_name + " sent too, each direction marked",
                        &o->log_sent, true));
  line->add(flag_option("no-lock", "uses a device even when another program holds its lock", &o->lock, false));
  line->add(text_option("script", "FILE", d.script_help, &o->script));
  line->add({"ident", "WORD|fail",
             "the board identification word in hexadecimal (default " + d.ident_help +
                 "), or fail: the identification call fails",
             "", [o](const std::string& v, std::string* error) {
               if (v == "fail") {
                 o->ident_fails = true;
                 return true;
               }
               if (!parse_hex_word(v, &o->ident)) {
                 *error = bad_value("ident", v, "is neither a hexadecimal 16-bit word (0000 to FFFF) nor fail");
                 return false;
               }
               o->ident_fails = false;
               return true;
             }});
}

void add_program_options(CommandLine* line, CommonOptions* o, const CommonDefaults& d) {
  line->add(text_option(
      "dos-root", "DIR",
      "drive C: of " + d.files_of + " is DIR (default: the current directory); file calls never reach outside it",
      &o->dos_root));
  line->add(flag_option("dos-strict",
                        "a DOS call not modelled stops the run (exit code 5) instead of failing with AX=1 and a "
                        "line on standard error",
                        &o->dos_strict, true));
  line->add(flag_option("no-idle-skip",
                        "runs every wait in full instead of moving the clock on to what the program waits for "
                        "(slower; the same output)",
                        &o->idle_skip, false));
  const std::string cpu_name = d.cpu.model == mach::CpuModel::i80186 ? "186" : "386";
  line->add(parsed_option(
      "cpu", "186|386",
      "the processor DOS program files run on: 186, an 80186 that refuses the 386's instructions (exit code 5), or "
      "386 (default " +
          cpu_name + ")",
      [o](const std::string& v) { return parse_cpu(v, &o->cpu.model); }, "is neither 186 nor 386"));
  line->add(parsed_option(
      "cpu-clock", "MHZ",
      "its clock in megahertz: each instruction takes the clocks of the chip's timing table (default " +
          number_text(static_cast<double>(d.cpu.clock.hz) / 1e6) + ")",
      [o](const std::string& v) {
        if (!parse_cpu_clock(v, &o->cpu.clock)) return false;
        o->cpu.instructions_per_second = 0;  // the later of the two counts
        return true;
      },
      "is not a number of megahertz (0.1 to 1000)"));
  line->add(parsed_option(
      "cpu-speed", "MIPS",
      "instead of the clock counts, every instruction the same: MIPS million a second of "
      "virtual time (the later of the two options counts)",
      [o](const std::string& v) { return parse_cpu_speed(v, &o->cpu.instructions_per_second); },
      "is not a number of million instructions a second (0.001 to 10000)"));
  line->add(parsed_option(
      "time-limit", "S",
      "ends a virtual-time run after S seconds of machine time (default " + number_text(d.time_limit_s) + ")",
      [o](const std::string& v) {
        char* end = nullptr;
        errno = 0;
        const double s = std::strtod(v.c_str(), &end);
        if (errno != 0 || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 1e9) return false;
        o->time_limit = static_cast<mach::ns_t>(s * mach::kNsPerSec);
        return true;
      },
      "is not a positive number of seconds"));
  line->add({"gdb", "PORT[,nowait]",
             "a gdb remote stub on 127.0.0.1:PORT for program files; the first one waits for gdb before its first "
             "instruction (nowait: runs at once, gdb may connect later)",
             "", [o](const std::string& v, std::string* error) { return parse_gdb(v, &o->debug, error); }});
  line->add(text_option("trace", "FILE", "writes one line per event of the programs to FILE (- for standard error)",
                        &o->debug.trace));
  line->add({"trace-what", "KINDS", "with --trace, only these: io,int,dos,bios,f4,irq (default all)", "",
             [o](const std::string& v, std::string* error) { return parse_trace_what(v, &o->debug, error); }});
}

void add_help_options(CommandLine* line, CommonOptions* o) {
  line->add(flag_option("help", "this text", &o->help, true));
  line->add(flag_option("version", "the kit's version and the CPU libraries' versions", &o->version, true));
}

bool check_common_options(const CommonOptions& o, std::string* error) {
  if (o.log_sent && o.log.empty()) {
    *error = "--log-sent needs --log=FILE";
    return false;
  }
  *error = check_debug_options(o.debug);
  return error->empty();
}

std::string gdb_needs_program(const std::string& how) {
  return "--gdb needs a DOS program file to debug (" + how + ")";
}

}  // namespace host
