#include "host/lib/script/script.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <sstream>

#include "host/lib/run/run_stop.h"

namespace host {
namespace {

// The longest wait or expect a script may ask for: one day.
constexpr double kMaxSeconds = 86400.0;

bool parse_seconds(const std::string& s, mach::ns_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v) || v < 0 || v > kMaxSeconds) return false;
  *out = static_cast<mach::ns_t>(std::llround(v * 1e9));
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool unescape(const std::string& in, std::string* out, std::string* error) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= in.size()) {
      *error = "a backslash ends the text";
      return false;
    }
    char e = in[i];
    switch (e) {
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'a':
        *out += '\a';
        break;
      case 'b':
        *out += '\b';
        break;
      case 'e':
        *out += '\x1b';
        break;
      case '\\':
        *out += '\\';
        break;
      case '"':
        *out += '"';
        break;
      case '\'':
        *out += '\'';
        break;
      case 'x': {
        int v = 0, n = 0;
        while (n < 2 && i + 1 < in.size() && hex_value(in[i + 1]) >= 0) v = v * 16 + hex_value(in[++i]), ++n;
        if (n == 0) {
          *error = "\\x without hexadecimal digits";
          return false;
        }
        *out += static_cast<char>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0', n = 1;
          while (n < 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7') v = v * 8 + (in[++i] - '0'), ++n;
          if (v > 0xFF) {
            *error = "octal escape above \\377";
            return false;
          }
          *out += static_cast<char>(v);
          break;
        }
        *error = std::string("unknown escape \\") + e;
        return false;
    }
  }
  return true;
}

namespace {

bool parse_type(const std::string& arg, ScriptStep* step, std::string* error) {
  step->kind = ScriptStep::Kind::Type;
  if (arg.empty()) {
    *error = "type needs the text to type";
    return false;
  }
  return unescape(arg, &step->text, error);
}

bool parse_key(const std::string& arg, ScriptStep* step, std::string* error) {
  step->kind = ScriptStep::Kind::Key;
  std::string keyname = trim(arg);
  if (keyname.empty()) {
    *error = "key needs a key name";
    return false;
  }
  auto k = mach::key_by_name(keyname);
  if (!k) {
    *error = "unknown key name \"" + keyname + "\"";
    return false;
  }
  step->key = {k->first, k->second};
  return true;
}

bool not_seconds(const std::string& secs, std::string* error) {
  *error = "\"" + secs + "\" is not a number of seconds (0 to 86400)";
  return false;
}

bool parse_wait(const std::string& arg, ScriptStep* step, std::string* error) {
  step->kind = ScriptStep::Kind::Wait;
  std::string secs = trim(arg);
  if (secs.empty()) {
    *error = "wait needs a number of seconds";
    return false;
  }
  if (!parse_seconds(secs, &step->duration)) return not_seconds(secs, error);
  return true;
}

bool parse_expect(const std::string& arg, ScriptStep* step, std::string* error) {
  step->kind = ScriptStep::Kind::Expect;
  std::string a = trim(arg), raw, secs;
  if (a.empty()) {
    *error = "expect needs the text to wait for";
    return false;
  }
  if (a[0] == '"') {
    std::size_t i = 1;
    while (i < a.size() && a[i] != '"') i += (a[i] == '\\' && i + 1 < a.size()) ? 2 : 1;
    if (i >= a.size()) {
      *error = "the quoted text has no closing quote";
      return false;
    }
    raw = a.substr(1, i - 1);
    secs = trim(a.substr(i + 1));
  } else {
    // A bare text whose last word is a number: that word is the time.
    std::size_t last = a.find_last_of(" \t");
    mach::ns_t d = 0;
    if (last != std::string::npos && parse_seconds(a.substr(last + 1), &d)) {
      raw = trim(a.substr(0, last));
      secs = a.substr(last + 1);
    } else {
      raw = a;
    }
  }
  if (!unescape(raw, &step->text, error)) return false;
  if (step->text.empty()) {
    *error = "expect needs the text to wait for";
    return false;
  }
  step->duration = kDefaultExpectTime;
  if (!secs.empty() && !parse_seconds(secs, &step->duration)) return not_seconds(secs, error);
  return true;
}

}  // namespace

const ScriptCommands& common_script_commands() {
  static const ScriptCommands commands = {
      {"type", parse_type},
      {"key", parse_key},
      {"wait", parse_wait},
      {"expect", parse_expect},
  };
  return commands;
}

bool parse_script(const std::string& text, const std::string& name, std::vector<ScriptStep>* steps, std::string* error,
                  const ScriptCommands& commands) {
  steps->clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& what) {
    *error = name + ":" + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::size_t lead = line.find_first_not_of(" \t");
    std::size_t sp = line.find_first_of(" \t", lead);
    std::string cmd = line.substr(lead, sp == std::string::npos ? std::string::npos : sp - lead);
    // The argument: everything after the one blank that follows the command.
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    auto command =
        std::find_if(commands.begin(), commands.end(), [&](const ScriptCommand& c) { return c.name == cmd; });
    if (command == commands.end()) {
      std::string names;
      for (const ScriptCommand& c : commands) names += (names.empty() ? "" : ", ") + c.name;
      return fail("unknown command \"" + cmd + "\" (" + names + ")");
    }
    ScriptStep step;
    step.line = number;
    std::string why;
    if (!command->parse(arg, &step, &why)) return fail(why);
    steps->push_back(std::move(step));
  }
  return true;
}

bool read_script(const std::string& path, std::string* text, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "cannot read the script " + path + ": " + why;
    return false;
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(std::strerror(errno));
  text->clear();
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  // A directory opens, and its first read fails (EISDIR).
  int why = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (why != 0) return fail(std::strerror(why));
  return true;
}

bool load_script(const std::string& path, std::vector<ScriptStep>* steps, std::string* error,
                 const ScriptCommands& commands) {
  std::string text;
  if (path == "-") {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    if (std::ferror(stdin)) {
      *error = std::string("cannot read the script from standard input: ") + std::strerror(errno);
      return false;
    }
    return parse_script(text, "stdin", steps, error, commands);
  }
  return read_script(path, &text, error) && parse_script(text, path, steps, error, commands);
}

std::string screen_dump(const mach::TextScreen& screen) {
  std::string out;
  for (int row = 1; row <= mach::TextScreen::kRows; ++row) out += screen.row_utf8(row) + "\n";
  return out;
}

bool ScreenTarget::shows(const std::string& text) { return screen_.contains(text); }

std::string ScreenTarget::showing() const { return "; it shows:\n" + screen_dump(screen_); }

std::vector<ScriptStep> key_steps(const std::string& bytes, mach::ns_t interval) {
  std::vector<ScriptStep> steps;
  for (char c : bytes) {
    ScriptStep wait;
    wait.kind = ScriptStep::Kind::Wait;
    wait.duration = interval;
    steps.push_back(wait);
    ScriptStep key;
    key.kind = ScriptStep::Kind::Key;
    auto k = mach::key_for_char(static_cast<std::uint8_t>(c));
    key.key = {k.first, k.second};
    steps.push_back(key);
  }
  return steps;
}

ScriptPlayer::ScriptPlayer(mach::Clock& clock, ScriptTarget& target, std::vector<ScriptStep> steps, std::string name,
                           Settings settings)
    : clock_(clock),
      target_(target),
      steps_(std::move(steps)),
      name_(std::move(name)),
      settings_(std::move(settings)) {}

ScriptPlayer::ScriptPlayer(mach::Clock& clock, mach::Keyboard& keyboard, const mach::TextScreen& screen,
                           std::vector<ScriptStep> steps, std::string name, mach::ns_t linger)
    : clock_(clock),
      own_target_(std::make_unique<ScreenTarget>(keyboard, screen)),
      target_(*own_target_),
      steps_(std::move(steps)),
      name_(std::move(name)),
      settings_{linger, "WEXLINK", kExpectPoll} {}

ScriptPlayer::~ScriptPlayer() {
  if (event_) clock_.cancel(event_);
  cancel_expect();
}

void ScriptPlayer::schedule(mach::ns_t at, std::function<void()> fn) {
  event_ = clock_.schedule_at(at, [this, fn = std::move(fn)] {
    event_ = 0;
    fn();
  });
}

void ScriptPlayer::cancel_expect() {
  if (deadline_) clock_.cancel(deadline_);
  if (poll_) clock_.cancel(poll_);
  deadline_ = poll_ = 0;
  waiting_ = false;
}

void ScriptPlayer::start() {
  schedule(clock_.now(), [this] { run_steps(); });
}

void ScriptPlayer::run_steps() {
  while (next_ < steps_.size()) {
    const ScriptStep& s = steps_[next_];
    switch (s.kind) {
      case ScriptStep::Kind::Type:
        for (char c : s.text) {
          auto k = mach::key_for_char(static_cast<std::uint8_t>(c));
          target_.push_key({k.first, k.second});
        }
        ++next_;
        break;
      case ScriptStep::Kind::Key:
        target_.push_key(s.key);
        ++next_;
        break;
      case ScriptStep::Kind::Act:
        ++next_;
        if (s.act) s.act();
        break;
      case ScriptStep::Kind::Wait:
        ++next_;
        schedule(clock_.now() + s.duration, [this] { run_steps(); });
        return;
      case ScriptStep::Kind::Expect:
        if (target_.shows(s.text)) {
          ++next_;
          break;
        }
        waiting_ = true;
        deadline_ = clock_.schedule_in(s.duration, [this] {
          deadline_ = 0;
          expect_timed_out();
        });
        if (settings_.poll > 0) look();
        return;
    }
  }
  if (settings_.linger == mach::kNever) return;
  // The script is over; the program may run on only a while.
  schedule(clock_.now() + settings_.linger, [this] {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", static_cast<double>(settings_.linger) / mach::kNsPerSec);
    throw RunStop{kExitScript, "the script " + name_ + " ended, and " + settings_.program + " was still running " +
                                   secs + " s later"};
  });
}

// The next look of a polled expect.
void ScriptPlayer::look() {
  poll_ = clock_.schedule_in(settings_.poll, [this] {
    poll_ = 0;
    changed();
    if (waiting_) look();
  });
}

void ScriptPlayer::changed() {
  if (!waiting_ || !target_.shows(steps_[next_].text)) return;
  cancel_expect();
  ++next_;
  // The steps go on from a fresh event: a change is told from inside the
  // program's own output, which a step may add to.
  if (!event_) schedule(clock_.now(), [this] { run_steps(); });
}

void ScriptPlayer::expect_timed_out() {
  const ScriptStep& s = steps_[next_];
  if (target_.shows(s.text)) {
    // Met at the last moment: the steps go on.
    cancel_expect();
    ++next_;
    if (!event_) schedule(clock_.now(), [this] { run_steps(); });
    return;
  }
  cancel_expect();
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", static_cast<double>(s.duration) / mach::kNsPerSec);
  throw RunStop{kExitScript, name_ + ":" + std::to_string(s.line) + ": the " + target_.watched() + " did not show \"" +
                                 s.text + "\" within " + secs + " s" + target_.showing()};
}

}  // namespace host
