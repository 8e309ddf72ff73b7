// The runners' debugging options: --gdb=PORT[,nowait] (a gdb remote stub for
// program files on the CPU core), --trace=FILE and --trace-what=KINDS.
#pragma once

#include <string>

#include "machine/core/trace.h"

namespace host {

struct DebugOptions {
  int gdb_port = 0;      // 0: no stub
  bool gdb_wait = true;  // the first program file waits for gdb before its first instruction
  std::string trace;     // the trace's file, empty for none
  unsigned trace_what = mach::Trace::kAll;
  bool trace_what_given = false;
};

// "--gdb=" values: PORT (1-65535) or PORT,nowait.
bool parse_gdb(const std::string& value, DebugOptions* o, std::string* error);
// "--trace-what=" values: io,int,dos,bios,f4,irq (any of them).
bool parse_trace_what(const std::string& value, DebugOptions* o, std::string* error);
// What the options ask that they cannot give together; empty when nothing.
std::string check_debug_options(const DebugOptions& o);

}  // namespace host
