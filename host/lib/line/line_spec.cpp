#include "host/lib/line/line_spec.h"

#include <algorithm>

#include "host/lib/run/help_text.h"

namespace host {
namespace {

enum class Match { No, Yes, Bad };

using FormParser = Match (*)(const std::string& text, LineSpec* out, std::string* error);

struct Form {
  LineKind kind;
  const char* name;  // as --help shows it
  const char* help;
  FormParser parse;
};

bool parse_port(const std::string& s, int* port) {
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  *port = v;
  return true;
}

template <const char* kWord>
Match word(const std::string& text, LineSpec*, std::string*) {
  return text == kWord ? Match::Yes : Match::No;
}

constexpr char kSim[] = "sim";
constexpr char kSilent[] = "silent";
constexpr char kPty[] = "pty";

Match tcp(const std::string& text, LineSpec* out, std::string* error) {
  if (text.compare(0, 4, "tcp:") != 0) return Match::No;
  std::string rest = text.substr(4);
  std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "the line \"" + text + "\" needs the form tcp:HOST:PORT";
    return Match::Bad;
  }
  out->host = rest.substr(0, colon);
  if (!parse_port(rest.substr(colon + 1), &out->port) || out->port == 0) {
    *error = "the line \"" + text + "\" has no valid port number";
    return Match::Bad;
  }
  return Match::Yes;
}

Match listen(const std::string& text, LineSpec* out, std::string* error) {
  if (text.compare(0, 7, "listen:") != 0) return Match::No;
  if (!parse_port(text.substr(7), &out->port)) {
    *error = "the line \"" + text + "\" has no valid port number";
    return Match::Bad;
  }
  return Match::Yes;
}

Match device(const std::string& text, LineSpec* out, std::string*) {
  out->path = text;
  return Match::Yes;
}

// Every form a line can take, in the order --help lists them; a device path
// is whatever no other form takes.
constexpr Form kForms[] = {
    {LineKind::Board, "sim", "the simulated Wexmoor board", word<kSim>},
    {LineKind::Echo, "sim", "a simulated peer that echoes every byte", word<kSim>},
    {LineKind::Silent, "silent", "a simulated peer that sends nothing", word<kSilent>},
    {LineKind::Pty, "pty", "a new pseudo-terminal; its path goes to standard error", word<kPty>},
    {LineKind::Device, "PATH",
     "a serial or pseudo-terminal device, e.g. /dev/ttyUSB0; its speed and frame follow the UART", device},
    {LineKind::Tcp, "tcp:HOST:PORT", "a TCP connection to HOST:PORT", tcp},
    {LineKind::Listen, "listen:PORT", "accepts one TCP connection on 127.0.0.1:PORT", listen},
};

bool offered(const Form& f, const SimulatedEnds& simulated) {
  LineSpec probe;
  probe.kind = f.kind;
  return !probe.simulated() || std::find(simulated.begin(), simulated.end(), f.kind) != simulated.end();
}

}  // namespace

bool parse_line(const std::string& text, const SimulatedEnds& simulated, LineSpec* out, std::string* error) {
  if (text.empty()) {
    *error = "the line needs one of " + line_forms(simulated);
    return false;
  }
  // The device path takes anything: it is tried last.
  const Form* fallback = nullptr;
  for (const Form& f : kForms) {
    if (!offered(f, simulated)) continue;
    if (f.kind == LineKind::Device) {
      fallback = &f;
      continue;
    }
    LineSpec spec;
    spec.kind = f.kind;
    spec.text = text;
    Match m = f.parse(text, &spec, error);
    if (m == Match::Bad) return false;
    if (m == Match::Yes) {
      *out = spec;
      return true;
    }
  }
  LineSpec spec;
  spec.kind = fallback->kind;
  spec.text = text;
  if (fallback->parse(text, &spec, error) != Match::Yes) return false;
  *out = spec;
  return true;
}

LineSpec default_line(const SimulatedEnds& simulated) {
  LineSpec spec;
  parse_line("sim", simulated, &spec, nullptr);
  return spec;
}

std::string line_help(const std::string& option, const SimulatedEnds& simulated, std::size_t column) {
  std::string out;
  bool first = true;
  for (const Form& f : kForms) {
    if (!offered(f, simulated)) continue;
    std::string text = f.help;
    LineSpec probe;
    probe.kind = f.kind;
    if (probe.simulated() && first) text += " (default)";
    if (probe.simulated()) first = false;
    out += help_entry(option + "=" + f.name, text, column);
  }
  return out;
}

std::string line_forms(const SimulatedEnds& simulated) {
  std::vector<std::string> names;
  for (const Form& f : kForms)
    if (offered(f, simulated) && std::find(names.begin(), names.end(), f.name) == names.end()) names.push_back(f.name);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace host
