// The wexlink runner's command line: the options both runners share
// (host/lib/run/runner_options.h: COM1's line and how it is used, the
// script, the PC's board identification, the CPU, the time limit, drive C:,
// the debugging options) and its own: the simulated board's folder and
// rate, the screen dump, headless, a program file in WEXLINK's place; and
// the arguments that go to WEXLINK itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/lib/run/runner_options.h"

namespace wexlink_runner {

struct Options : host::CommonOptions {
  std::string dump;
  std::string board_dir = "./wexmoor";
  double board_rate = 0;  // 0: auto, the rate WEXLINK sets up at start
  bool headless = false;
  // A DOS program file run on the PC's CPU in place of the built-in WEXLINK,
  // with its command tail after a blank.
  std::string program;
  // Every argument that does not begin with --, and all after a lone --, in order.
  std::vector<std::string> program_args;
};

// Parses argv[1..]; on a bad option returns nothing and sets *error to a
// message naming it.
std::optional<Options> parse_options(int argc, char** argv, std::string* error);

// The text --help prints.
std::string usage_text();

}  // namespace wexlink_runner
