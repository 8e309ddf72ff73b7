// The frame both runners' main() is, in the order a run goes:
//
//   1. SIGPIPE: one rule. A reader of standard output or error that went
//      away ends the runner as that signal, like the other signals that end
//      a process, with the terminal and the lines put back as found
//      (exit_restore.h); whatever the parent left it as. The lines never
//      raise it (sockets are written with MSG_NOSIGNAL).
//   2. The handlers that put the terminal and the lines back, installed.
//   3. The command line read (runner_options.h): a fault is told as
//      "NAME: what (see NAME --help)" with exit code 2; --help prints the
//      usage and --version the versions, and the runner exits 0.
//   4. The run's start-up steps: each throws CannotStart when what the
//      options name cannot be used (a file, a line); the run is abandoned
//      (nothing it made is left) and the message told, exit code 2.
//   5. The program(s), each through run_guarded: its own exit code, or the
//      runner's code with one message for how the run was stopped.
//
// Exit codes (run_stop.h): the program's own (0, 1, ...); 2 a bad option
// or start-up; 3 a script's expect failed or the script ended first; 4 the
// real terminal went away; 5 the emulated machine stopped on an error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/lib/run/run_stop.h"

namespace host {

// A start-up step that cannot be done; see_help: the fault is in what the
// user wrote (a script's line), so the message points to --help; code: the
// exit code (a missing CPU library is the machine's fault, not the user's).
struct CannotStart {
  std::string message;
  bool see_help = false;
  int code = kExitUsage;
};

// What a runner gives the frame.
struct RunnerFrame {
  std::string name;  // in every message: "NAME: ..."
  // Reads argv; false with the message.
  std::function<bool(int argc, char** argv, std::string* error)> parse;
  std::function<bool()> help_asked;
  std::function<bool()> version_asked;
  std::function<std::string()> usage;
  // The start-up steps (they throw CannotStart), in order.
  std::function<void()> start;
  // Undoes what a start that failed made (a log file).
  std::function<void()> abandon;
  // The program(s), then the end; the exit code.
  std::function<int()> run;
};

// Steps 1 to 5 above; main() returns what this returns.
int runner_main(const RunnerFrame& frame, int argc, char** argv);

// The frame for a runner whose options come from parse(argc, argv, &error)
// (an Options with help and version flags) and whose run is a class Run
// made from them, with start() (the start-up steps), abandon() and run()
// (the program(s) and the end; the exit code).
template <class Options, class Run>
int runner_main(const std::string& name, int argc, char** argv,
                std::optional<Options> (*parse)(int, char**, std::string*), std::string (*usage)()) {
  std::optional<Options> o;
  std::unique_ptr<Run> r;
  RunnerFrame f;
  f.name = name;
  f.parse = [&](int n, char** v, std::string* error) { return (o = parse(n, v, error)).has_value(); };
  f.help_asked = [&] { return o->help; };
  f.version_asked = [&] { return o->version; };
  f.usage = usage;
  f.start = [&] {
    r = std::make_unique<Run>(*o);
    r->start();
  };
  f.abandon = [&] {
    if (r) r->abandon();
  };
  f.run = [&] { return r->run(); };
  return runner_main(f, argc, argv);
}

// One message of a runner on standard error: "NAME: message".
void runner_says(const std::string& name, const std::string& message);

// How a program's run ended.
struct RunOutcome {
  int code = 0;
  std::string message;      // empty when the program ended by itself
  bool names_file = false;  // the message names the program file itself (the loader's)
};

// Runs body (one program's run; it returns the program's exit code) and
// maps every way the run can be stopped to one exit code and one message:
//   RunStop (a script, the user, the terminal, gdb): its code and message;
//   a program file too big for the memory left: 2, the loader's message;
//   a MachineError: 5, "the emulated MACHINE stopped: what" and then what
//   more() adds (the debugger's last events);
//   any other exception: 5, "the run stopped: what".
// machine: "PC" or "board".
RunOutcome run_guarded(const std::string& machine, const std::function<int()>& body,
                       const std::function<std::string()>& more = nullptr);

// Whether message names the program already ("RUNAWAY.COM ran past ...",
// "TELSVC.COM: the instruction ...").
bool names_program(const std::string& message, const std::string& program);

// The paragraph of --help on exit codes, wrapped at 80 columns, with what
// one runner adds to the codes both have.
struct ExitCodeWords {
  std::string own;        // the program's: "WEXLINK's own (0, or 1 after a start-up error)"
  std::string machine;    // "PC" or "board"
  std::string unusable;   // more that cannot be used (code 2): ", screen dump"
  std::string script;     // more for code 3: " or the script ends first"
  std::string more;       // codes of the runner's own: "; 4 when ..."
  std::string kill_more;  // more for code 130: " or ..."
};
std::string exit_code_help(const ExitCodeWords& w);

// Checks that path is a DOS program file that can be run; CannotStart with
// the loader's message when not.
void check_program_file_or_stop(const std::string& path);

}  // namespace host
