#include "host/lib/run/runner_frame.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "host/lib/run/run_stop.h"
#include "host/lib/run/runner_options.h"
#include "host/lib/run/version.h"
#include "host/lib/term/exit_restore.h"
#include "machine/core/error.h"
#include "machine/dos/dos_loader.h"

namespace host {

void runner_says(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
}

int runner_main(const RunnerFrame& f, int argc, char** argv) {
  std::signal(SIGPIPE, SIG_DFL);
  // Whatever ends the runner from here on puts the terminal and the line back.
  exit_restore_install_handlers();
  std::string error;
  if (!f.parse(argc, argv, &error)) {
    runner_says(f.name, error + " (see " + f.name + " --help)");
    return kExitUsage;
  }
  if (f.help_asked()) {
    std::fputs(f.usage().c_str(), stdout);
    return 0;
  }
  if (f.version_asked()) {
    std::fputs(version_text(f.name.c_str()).c_str(), stdout);
    return 0;
  }
  try {
    try {
      f.start();
    } catch (const CannotStart& e) {
      if (f.abandon) f.abandon();
      runner_says(f.name, e.see_help ? e.message + " (see " + f.name + " --help)" : e.message);
      return e.code;
    } catch (...) {
      if (f.abandon) f.abandon();
      throw;
    }
    return f.run();
  } catch (const std::exception& e) {
    // What no run_guarded caught: outside a program's run.
    runner_says(f.name, std::string("the run stopped: ") + e.what());
    return kExitMachineError;
  }
}

RunOutcome run_guarded(const std::string& machine, const std::function<int()>& body,
                       const std::function<std::string()>& more) {
  RunOutcome out;
  try {
    out.code = body();
  } catch (const RunStop& stop) {
    out = {stop.code, stop.message};
  } catch (const mach::ProgramFileError& e) {
    // Only loading tells whether the file fits in the memory left.
    out = {kExitUsage, e.what(), true};
  } catch (const mach::MachineError& e) {
    out = {kExitMachineError, "the emulated " + machine + " stopped: " + e.what() + (more ? more() : "")};
  } catch (const std::exception& e) {
    out = {kExitMachineError, std::string("the run stopped: ") + e.what()};
  }
  return out;
}

bool names_program(const std::string& message, const std::string& program) {
  for (std::size_t at = message.find(program); at != std::string::npos; at = message.find(program, at + 1)) {
    const std::size_t end = at + program.size();
    if ((at == 0 || message[at - 1] == ' ') && end < message.size() && (message[end] == ' ' || message[end] == ':'))
      return true;
  }
  return false;
}

std::string exit_code_help(const ExitCodeWords& w) {
  return wrap80("Exit code: " + w.own + "; 2 for a bad option, a script, log file" + w.unusable +
                " or line that cannot be used (a line in use too), or a file that is not a DOS program; 3 when a "
                "script's expect fails" +
                w.script + w.more + "; 5 when the emulated " + w.machine +
                " stops on an error (the time limit, an 80186 refusal); 130 after kill from gdb" + w.kill_more +
                ". A signal that ends it ends it as that signal, with the terminal and the line put back as found.");
}

void check_program_file_or_stop(const std::string& path) {
  try {
    mach::check_program_file(path);
  } catch (const mach::ProgramFileError& e) {
    throw CannotStart{e.what()};
  }
}

}  // namespace host
