// The runners' command lines: one table of options, each with its name, the
// value it takes, its help and what it sets, read by one parser and written
// out by one --help writer, as line_spec is for lines. The options both
// runners have (the line, the session log, the lock, the script, the board
// identification, the CPU program files run on, the time limit, drive C:,
// the idle skip, the debugging options, --help and --version) are added by
// add_common_options(); a runner adds its own entries to the same table.
//
// The rules, the same in both runners:
// - an option that takes a value takes it only as --name=VALUE, so that a
//   lone "--name" never swallows the word after it (a program's argument or
//   a program's name); an empty value is no value; a unique beginning of a
//   name is the option (--head);
// - every word that does not begin with "--", and every word after a lone
//   "--", is the runner's own positional word (WEXLINK's arguments, the
//   programs tellurin runs), kept in order; a runner may look at each word
//   before the "--" first (WordRule);
// - a fault is one sentence naming the option as given: "unknown option
//   --x", "the option --x needs a value: --x=...", "the option --x takes no
//   value", "--x=VALUE is not ..." (the runner's frame adds its name and
//   "(see NAME --help)").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/debug/debug_options.h"
#include "host/lib/line/line_spec.h"
#include "host/lib/run/help_text.h"
#include "host/lib/run/program_files.h"
#include "machine/core/clock.h"

namespace host {

// One option of a runner.
struct RunnerOption {
  std::string name;   // without the leading "--"
  std::string value;  // what --help calls the value ("FILE"); empty: the option takes none
  // The help text, wrapped at the help column; a "\n" starts a new line
  // there. An option whose help is several entries of its own (the line's
  // forms) gives them whole in help_lines instead.
  std::string help;
  std::string help_lines;
  // Takes the value (empty for an option that takes none); false with the
  // whole message in *error.
  std::function<bool(const std::string& value, std::string* error)> set;
};

// What a runner makes of one word that does not begin with "--" (before a
// lone "--"): a positional word, a word it took itself, or a mistake.
enum class WordIs { Positional, Taken, Refused };
using WordRule = std::function<WordIs(const std::string& word, std::string* error)>;

class CommandLine {
 public:
  // help_column: where --help's texts begin.
  explicit CommandLine(std::size_t help_column) : column_(help_column) {}

  void add(RunnerOption option) { options_.push_back(std::move(option)); }
  // A heading line in --help before the options added after it.
  void heading(const std::string& text) { options_.push_back({"", "", "", text + "\n", nullptr}); }
  void set_word_rule(WordRule rule) { word_rule_ = std::move(rule); }

  // Reads argv[1..]; the positional words go to *words in order. On a
  // fault returns false with the message in *error.
  bool parse(int argc, char** argv, std::vector<std::string>* words, std::string* error) const;

  // The --help lines of every option, in the order they were added.
  std::string help() const;

  std::size_t column() const { return column_; }

 private:
  std::size_t column_;
  std::vector<RunnerOption> options_;
  WordRule word_rule_;
};

// An option that sets *to to value.
RunnerOption flag_option(const std::string& name, const std::string& help, bool* to, bool value);
// An option whose value (a file's or a folder's name) is kept in *to as given.
RunnerOption text_option(const std::string& name, const std::string& value_name, const std::string& help,
                         std::string* to);

// An option whose value parse reads; a value it refuses is told as
// "--name=value " + refusal ("is not a number of ...").
RunnerOption parsed_option(const std::string& name, const std::string& value_name, const std::string& help,
                           std::function<bool(const std::string&)> parse, const std::string& refusal);

// "--name=value is WHAT": the message for a value an option cannot take.
std::string bad_value(const std::string& name, const std::string& value, const std::string& what);

// What the options both runners have set.
struct CommonOptions {
  bool help = false;
  bool version = false;
  LineSpec line;          // where the runner's serial line goes
  std::string log;        // the session log's file, empty for none
  bool log_sent = false;  // the log keeps what was sent too
  bool lock = true;       // a device line is locked (--no-lock: not)
  std::string script;     // the script file, "-" for standard input, empty for none
  std::uint16_t ident = 0;
  bool ident_fails = false;
  CpuChoice cpu{mach::CpuModel::i80386, {}};
  mach::ns_t time_limit = 0;  // of virtual time
  // Drive C: of DOS program files: this folder (empty: the current one).
  std::string dos_root;
  // DOS calls not modelled stop the run instead of failing with AX=1.
  bool dos_strict = false;
  bool idle_skip = true;  // the machine skips the time a program spends waiting (--no-idle-skip: not)
  DebugOptions debug;     // --gdb, --trace, --trace-what
};

// How one runner's common options differ from the other's: their defaults
// and the words their help uses.
struct CommonDefaults {
  std::string runner;       // its name
  std::size_t help_column;  // where --help's texts begin
  std::string line_option;  // "line" or "com2"
  std::string line_name;    // in help: "the line", "COM2"
  SimulatedEnds ends;       // the simulated far ends, the first the default
  std::uint16_t ident;
  std::string ident_help;  // what the default word is
  CpuChoice cpu;
  double time_limit_s;
  std::string script_help;  // what the script drives and watches
  std::string files_of;     // whose drive C: (--dos-root): "the program file", "DOS program files"
};

// The two runners' rows, side by side in one table.
const CommonDefaults& wexlink_defaults();
const CommonDefaults& tellurin_defaults();

// A runner's table begun: its help column, and the line's options of
// add_line_options() in it, writing into o.
CommandLine begin_command_line(CommonOptions* o, const CommonDefaults& d);
// Sets o to the defaults of d and adds the line's, the log's, the lock's,
// the script's and the identification's options to line, writing into o.
void add_line_options(CommandLine* line, CommonOptions* o, const CommonDefaults& d);
// The program files' options: drive C:, the DOS's strictness, the idle
// skip, the CPU, the time limit and the debugging options.
void add_program_options(CommandLine* line, CommonOptions* o, const CommonDefaults& d);
// --help and --version, which come last.
void add_help_options(CommandLine* line, CommonOptions* o);
// The checks between common options once all are read; false with the message.
bool check_common_options(const CommonOptions& o, std::string* error);

// The message for --gdb without a program file to debug; how: how the
// runner names one ("--program=FILE", "a .COM or .EXE").
std::string gdb_needs_program(const std::string& how);

// Reads argv with the table that table(&o) makes, the positional words into
// o.*words, and checks the common options; nothing, with the message in
// *error, on a fault.
template <class Options>
std::optional<Options> read_command_line(int argc, char** argv, CommandLine (*table)(Options*),
                                         std::vector<std::string> Options::*words, std::string* error) {
  Options o;
  const CommandLine line = table(&o);
  if (!line.parse(argc, argv, &(o.*words), error) || !check_common_options(o, error)) return std::nullopt;
  return o;
}

// The lines of --help of every option in table(...).
template <class Options>
std::string help_of(CommandLine (*table)(Options*)) {
  Options o;
  return table(&o).help();
}

}  // namespace host
