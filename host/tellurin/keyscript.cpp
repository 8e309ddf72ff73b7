#include "host/tellurin/keyscript.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "host/lib/run_stop.h"
#include "host/lib/script.h"

namespace tellurin {

namespace {

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

mach::PcKey key_of(std::uint8_t ch) {
  auto k = mach::key_for_char(ch);
  return mach::PcKey{k.first, k.second};
}

}  // namespace

KeyScript::KeyScript(mach::Clock& clock, Hooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}

KeyScript::~KeyScript() {
  if (timeout_) clock_.cancel(timeout_);
}

bool KeyScript::load(const std::string& text, const std::string& name, std::string* error) {
  // The send lines are taken out here (as comments, so the line numbers
  // stay); the rest is the common script language.
  std::vector<Step> sends;
  std::string common;
  int lineno = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++lineno;
    std::string t = trim(line);
    if (t.compare(0, 4, "send") == 0 && (t.size() == 4 || t[4] == ' ' || t[4] == '\t')) {
      std::string arg = line.substr(line.find("send") + 4);
      if (!arg.empty()) arg.erase(0, 1);
      if (!arg.empty() && arg.back() == '\r') arg.pop_back();
      std::string bytes, why;
      auto fail = [&](const std::string& what) {
        *error = name + ":" + std::to_string(lineno) + ": " + what;
        return false;
      };
      if (!hooks_.peer_send) return fail("send needs the simulated peer on COM2 (--line=echo or --line=silent)");
      if (!host::unescape(arg, &bytes, &why)) return fail(why);
      if (bytes.empty()) return fail("send needs the text to send");
      sends.push_back(Step{Kind::Send, bytes, {}, 0, lineno});
      common += "#\n";
    } else {
      common += line;
      if (nl != std::string::npos) common += '\n';
    }
  }
  std::vector<host::ScriptStep> parsed;
  if (!host::parse_script(common, name, &parsed, error)) {
    std::size_t at = error->find("(type, key, wait, expect)");
    if (at != std::string::npos) error->replace(at, 25, "(type, key, wait, expect, send)");
    return false;
  }

  std::size_t s = 0;
  for (const host::ScriptStep& p : parsed) {
    while (s < sends.size() && sends[s].line < p.line) steps_.push_back(sends[s++]);
    Step st{Kind::Type, p.text, p.key, p.duration, p.line};
    switch (p.kind) {
      case host::ScriptStep::Kind::Type:
        st.kind = Kind::Type;
        break;
      case host::ScriptStep::Kind::Key:
        st.kind = Kind::Key;
        break;
      case host::ScriptStep::Kind::Wait:
        st.kind = Kind::Wait;
        break;
      case host::ScriptStep::Kind::Expect:
        st.kind = Kind::Expect;
        break;
    }
    steps_.push_back(st);
  }
  while (s < sends.size()) steps_.push_back(sends[s++]);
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
          double secs = static_cast<double>(st.time) / mach::kNsPerSec;
          timeout_ = clock_.schedule_in(st.time, [line, text, secs] {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", secs);
            throw host::RunStop{host::kExitScript, "script line " + std::to_string(line) +
                                                       ": the console did not show \"" + text + "\" within " + buf +
                                                       " s"};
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
