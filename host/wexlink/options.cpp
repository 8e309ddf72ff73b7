#include "host/wexlink/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "host/lib/run/runner_frame.h"

namespace wexlink_runner {

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Another terminal program's way of naming the line or the rate, where
// WEXLINK would take the argument and ignore it: a device's path (WEXLINK
// reads only its own /X switches), or "-b RATE" (or "-bRATE"). Refused with
// what to write instead; a lone "-b" is looked at with the word after it.
class OtherToolsHabit {
 public:
  host::WordIs operator()(const std::string& a, std::string* habit) {
    const bool after_b = last_was_b_;
    last_was_b_ = a == "-b";
    struct stat st;
    if (::stat(a.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      *habit = a + " is a device, not an argument of WEXLINK: did you mean --line=" + a + "?";
      return host::WordIs::Refused;
    }
    std::string shown, rate;
    if (after_b && all_digits(a)) {
      shown = "-b " + a;
      rate = a;
    } else if (a.size() > 2 && a.compare(0, 2, "-b") == 0 && all_digits(a.substr(2))) {
      shown = a;
      rate = a.substr(2);
    } else {
      return host::WordIs::Positional;
    }
    *habit = shown + " is not an argument of WEXLINK: the rate is WEXLINK's /B" + rate;
    return host::WordIs::Refused;
  }

 private:
  bool last_was_b_ = false;
};

// What --help says before and after the options.
const char kUsageHead[] =
    "usage: wexlink [OPTION]... [WEXLINK ARGUMENT]...\n"
    "Runs the WEXLINK terminal on an emulated PC whose COM1 is wired to a line.\n"
    "Arguments that do not begin with -- go to WEXLINK unchanged (wexlink /B57600 /A2F8);\n"
    "after a lone --, every argument goes to WEXLINK. Before it, a device's path\n"
    "(the line is --line=PATH) and -b RATE (WEXLINK's rate is /BRATE) are refused.\n"
    "\n";

// The table: the shared options and wexlink's own, writing into o.
host::CommandLine command_line(Options* o) {
  const host::CommonDefaults& d = host::wexlink_defaults();
  host::CommandLine line = host::begin_command_line(o, d);
  line.add(host::text_option("board-dir", "DIR", "the simulated board's files (default ./wexmoor)", &o->board_dir));
  line.add({"board-rate", "RATE|auto",
            "the simulated board's link rate in bit/s; auto (the default): the rate WEXLINK sets up at start", "",
            [o](const std::string& v, std::string* error) {
              if (v == "auto") {
                o->board_rate = 0;
                return true;
              }
              errno = 0;
              char* end = nullptr;
              const unsigned long r = std::strtoul(v.c_str(), &end, 10);
              if (v[0] < '0' || v[0] > '9' || errno != 0 || *end != '\0' || r < 50 || r > 115200) {
                *error = host::bad_value("board-rate", v, "is neither auto nor a rate from 50 to 115200 bit/s");
                return false;
              }
              o->board_rate = static_cast<double>(r);
              return true;
            }});
  line.add(host::text_option("dump-screen", "FILE", "writes the 25 screen rows as text to FILE at the end", &o->dump));
  line.add(host::flag_option("headless", "draws nothing and reads no keyboard", &o->headless, true));
  line.add(host::text_option("program", "FILE",
                             "runs FILE, a DOS program (.COM or .EXE), on the PC's CPU instead of the built-in "
                             "WEXLINK, with its arguments; --program=\"PROG.COM /X 5\" gives it the command tail /X 5",
                             &o->program));
  host::add_program_options(&line, o, d);
  host::add_help_options(&line, o);
  line.set_word_rule(OtherToolsHabit());
  return line;
}

}  // namespace

std::string usage_text() {
  return kUsageHead + host::help_of(command_line) + "\n" +
         host::exit_code_help({"WEXLINK's own (0, or 1 after a start-up error)", "PC", ", screen dump",
                               " or the script ends first", "; 4 when the real terminal goes away", ""});
}

std::optional<Options> parse_options(int argc, char** argv, std::string* error) {
  std::optional<Options> o = host::read_command_line(argc, argv, command_line, &Options::program_args, error);
  if (!o) return std::nullopt;
  if (o->debug.gdb_port != 0 && o->program.empty()) {
    *error = host::gdb_needs_program("--program=FILE");
    return std::nullopt;
  }
  return o;
}

}  // namespace wexlink_runner
