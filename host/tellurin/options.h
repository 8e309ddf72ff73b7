// The tellurin runner's command line: the options both runners share
// (host/lib/run/runner_options.h: where COM2 goes and how it is used, the
// keyboard script, the board identification, the CPU program files run on,
// the time limit, drive C:, the debugging options) and its own: the
// converter inputs and PIO input pins at start and the pace of keys taken
// from standard input; the programs to run, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/lib/run/runner_options.h"
#include "host/tellurin/board_inputs.h"

namespace tellurin {

struct Options : host::CommonOptions {
  // Converter inputs given on the command line: channel, and volts or counts.
  std::vector<AdcSetting> adc;
  // PIO input pins given on the command line, in order.
  std::vector<PinSetting> pio;
  // Machine time between two keys taken from standard input.
  double key_interval_ms = 100;
  // telsvc, teldemo, or the paths of DOS program files, in order, each
  // with its command tail after a blank.
  std::vector<std::string> programs;
};

// Parses argv[1..]; on a bad option returns nothing and sets *error to a
// message naming it.
std::optional<Options> parse_options(int argc, char** argv, std::string* error);

// The text --help prints.
std::string usage_text();

}  // namespace tellurin
