#include "host/tellurin/keyscript.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "host/lib/run_stop.h"

namespace tellurin {

namespace {

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

mach::PcKey key_of(std::uint8_t ch) {
  auto k = mach::key_for_char(ch);
  return mach::PcKey{k.first, k.second};
}

}  // namespace

bool unescape(const std::string& in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 'r': *out += '\r'; break;
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case '\\': *out += '\\'; break;
      case 'x': {
        int hi = i + 1 < in.size() ? hex_digit(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? hex_digit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

KeyScript::KeyScript(mach::Clock& clock, Hooks hooks, mach::ns_t expect_timeout)
    : clock_(clock), hooks_(std::move(hooks)), expect_timeout_(expect_timeout) {}

KeyScript::~KeyScript() {
  if (timeout_) clock_.cancel(timeout_);
}

bool KeyScript::load(const std::string& text, std::string* error) {
  int lineno = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    ++lineno;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::size_t sp = line.find_first_of(" \t");
    std::string cmd = line.substr(0, sp);
    // The argument keeps its inner and trailing blanks; one separator is dropped.
    std::string arg = sp == std::string::npos ? "" : raw.substr(raw.find(cmd) + cmd.size() + 1);
    auto bad = [&](const std::string& why) {
      *error = "script line " + std::to_string(lineno) + ": " + why;
      return false;
    };
    Step st{Kind::Type, "", {}, 0, lineno};
    if (cmd == "type" || cmd == "expect" || cmd == "send") {
      if (!unescape(arg, &st.text)) return bad("bad escape in \"" + arg + "\" (\\r \\n \\t \\\\ \\xHH)");
      if (st.text.empty()) return bad(cmd + " needs a text");
      st.kind = cmd == "type" ? Kind::Type : cmd == "expect" ? Kind::Expect : Kind::Send;
      if (st.kind == Kind::Send && !hooks_.peer_send) return bad("send needs the simulated peer (--line=echo or silent)");
    } else if (cmd == "key") {
      auto k = mach::key_by_name(trim(arg));
      if (!k) return bad("unknown key \"" + trim(arg) + "\"");
      st.kind = Kind::Key;
      st.key = mach::PcKey{k->first, k->second};
    } else if (cmd == "wait") {
      std::string a = trim(arg);
      char* end = nullptr;
      double ms = std::strtod(a.c_str(), &end);
      if (a.empty() || end != a.c_str() + a.size() || !(ms >= 0)) return bad("wait needs milliseconds");
      st.kind = Kind::Wait;
      st.time = static_cast<mach::ns_t>(ms * mach::kNsPerMs);
    } else {
      return bad("unknown command \"" + cmd + "\" (type, key, wait, expect, send)");
    }
    steps_.push_back(st);
  }
  return true;
}

void KeyScript::load_keys(const std::string& bytes, mach::ns_t interval) {
  for (char c : bytes) {
    steps_.push_back(Step{Kind::Wait, "", {}, interval, 0});
    steps_.push_back(Step{Kind::Key, "", key_of(static_cast<std::uint8_t>(c)), 0, 0});
  }
}

void KeyScript::start() { schedule_run(0); }

void KeyScript::schedule_run(mach::ns_t dt) {
  scheduled_ = true;
  clock_.schedule_in(dt, [this] {
    scheduled_ = false;
    run();
  });
}

bool KeyScript::expect_met() {
  const Step& st = steps_[next_];
  std::size_t at = seen_.find(st.text);
  if (at == std::string::npos) return false;
  seen_.erase(0, at + st.text.size());
  return true;
}

void KeyScript::run() {
  while (next_ < steps_.size()) {
    Step& st = steps_[next_];
    switch (st.kind) {
      case Kind::Type:
        for (char c : st.text) hooks_.push_key(key_of(static_cast<std::uint8_t>(c)));
        ++next_;
        break;
      case Kind::Key:
        hooks_.push_key(st.key);
        ++next_;
        break;
      case Kind::Send:
        hooks_.peer_send(st.text);
        ++next_;
        break;
      case Kind::Wait:
        ++next_;
        schedule_run(st.time);
        return;
      case Kind::Expect:
        if (expect_met()) {
          ++next_;
          break;
        }
        waiting_ = true;
        if (!timeout_) {
          int line = st.line;
          std::string text = st.text;
          double secs = static_cast<double>(expect_timeout_) / mach::kNsPerSec;
          timeout_ = clock_.schedule_in(expect_timeout_, [line, text, secs] {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", secs);
            throw host::RunStop{host::kExitScript, "script line " + std::to_string(line) + ": the console did not show \"" +
                                                       text + "\" within " + buf + " s"};
          });
        }
        return;
    }
  }
}

void KeyScript::console(std::uint8_t c) {
  seen_ += static_cast<char>(c);
  if (!waiting_ && seen_.size() > (1u << 20)) seen_.erase(0, seen_.size() / 2);
  if (!waiting_ || next_ >= steps_.size()) return;
  if (!expect_met()) return;
  waiting_ = false;
  if (timeout_) clock_.cancel(timeout_);
  timeout_ = 0;
  ++next_;
  if (!scheduled_) schedule_run(0);
}

}  // namespace tellurin
