#include "host/lib/debug/debug_options.h"

#include <cctype>
#include <cstdlib>

namespace host {

bool parse_gdb(const std::string& value, DebugOptions* o, std::string* error) {
  std::string port = value;
  bool wait = true;
  const std::size_t comma = value.find(',');
  if (comma != std::string::npos) {
    if (value.substr(comma + 1) != "nowait") {
      *error = "--gdb=" + value + ": after the port only \",nowait\" may follow";
      return false;
    }
    port = value.substr(0, comma);
    wait = false;
  }
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  const long n = digits ? std::strtol(port.c_str(), nullptr, 10) : 0;
  if (n < 1 || n > 65535) {
    *error = "--gdb=" + value + " is not a TCP port (1 to 65535), e.g. --gdb=1234";
    return false;
  }
  o->gdb_port = static_cast<int>(n);
  o->gdb_wait = wait;
  return true;
}

bool parse_trace_what(const std::string& value, DebugOptions* o, std::string* error) {
  std::string why;
  if (!mach::Trace::parse_kinds(value, &o->trace_what, &why)) {
    *error = "--trace-what=" + value + ": " + why;
    return false;
  }
  o->trace_what_given = true;
  return true;
}

std::string check_debug_options(const DebugOptions& o) {
  if (o.trace_what_given && o.trace.empty()) return "--trace-what needs --trace=FILE";
  return "";
}

}  // namespace host
