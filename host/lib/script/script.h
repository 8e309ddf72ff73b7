// Scripts that drive a runner's emulated keyboard and watch what it shows,
// one command a line:
//
//   type TEXT            types TEXT (everything after "type ", C escapes:
//                        \n \r \t \a \b \e \\ \" \' \xHH and octal \NNN)
//   key NAME             one named key (alt-x, esc, enter, f1, up, ...)
//   wait SECONDS         lets SECONDS pass on the machine's clock
//   expect TEXT [SECONDS]
//                        waits until TEXT shows (10 s unless given); TEXT
//                        may be in double quotes with C escapes
//
// Blank lines and lines whose first non-blank is '#' are ignored. Commands
// are lower case; a trailing CR (a file with CRLF line ends) is dropped.
//
// The parser reads a table of commands: these four are the language both
// runners share (common_script_commands()); a runner adds its own entries,
// whose steps are of kind Act and carry what the command does at its moment
// (tellurin's "send TEXT" for the simulated peer on COM2, "pin", "adc").
//
// One ScriptPlayer runs the steps of both runners as events on a machine
// clock, behind a small interface (ScriptTarget): the keyboard the keys go
// to and what an expect watches (the PC's screen, the board's console).
// Typed text goes into the keyboard queue at once, in order. An expect that
// times out, and a program still running a while after the last step, end
// the run with a RunStop (run_stop.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/core/clock.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/textscreen.h"

namespace host {

struct ScriptStep {
  enum class Kind { Type, Key, Wait, Expect, Act };
  Kind kind = Kind::Type;
  std::string text;           // Type: the bytes to type; Expect: the text to look for
  mach::PcKey key;            // Key
  mach::ns_t duration = 0;    // Wait: the pause; Expect: the time allowed
  int line = 0;               // line number in the script, for messages
  std::function<void()> act;  // Act: a runner's own command, done at its moment
};

constexpr mach::ns_t kDefaultExpectTime = 10 * mach::kNsPerSec;

// One command of a script language: its name and how the rest of its line
// (everything after the one blank that follows the name) becomes a step.
// The parser sets the step's line; parse sets the rest, or returns false
// with what is wrong.
struct ScriptCommand {
  std::string name;
  std::function<bool(const std::string& arg, ScriptStep* step, std::string* error)> parse;
};
using ScriptCommands = std::vector<ScriptCommand>;

// type, key, wait and expect.
const ScriptCommands& common_script_commands();

// Parses a script; on a fault returns false with "NAME:LINE: what" in *error.
bool parse_script(const std::string& text, const std::string& name, std::vector<ScriptStep>* steps, std::string* error,
                  const ScriptCommands& commands = common_script_commands());
// Reads the script file path whole; false with "cannot read the script
// PATH: why" when it cannot (a directory is no script either).
bool read_script(const std::string& path, std::string* text, std::string* error);
// Reads and parses the file path ("-": standard input, named "stdin" in messages).
bool load_script(const std::string& path, std::vector<ScriptStep>* steps, std::string* error,
                 const ScriptCommands& commands = common_script_commands());

// Expands C escapes; false with a message for a bad escape.
bool unescape(const std::string& in, std::string* out, std::string* error);

// What a script plays on.
class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  virtual void push_key(mach::PcKey key) = 0;
  // Whether text shows now, which meets an expect; a target may put what
  // matched out of sight of the next expect.
  virtual bool shows(const std::string& text) = 0;
  // What an expect watches, in its message: "screen", "console".
  virtual const char* watched() const = 0;
  // What it shows, for the message of an expect that failed: "; it
  // shows:\n..." or nothing.
  virtual std::string showing() const { return ""; }
};

// The PC's keyboard and text screen as a script's target; an expect is met
// by a screen row that shows the text.
class ScreenTarget : public ScriptTarget {
 public:
  ScreenTarget(mach::Keyboard& keyboard, const mach::TextScreen& screen) : keyboard_(keyboard), screen_(screen) {}
  void push_key(mach::PcKey key) override { keyboard_.push(key); }
  bool shows(const std::string& text) override;
  const char* watched() const override { return "screen"; }
  std::string showing() const override;

 private:
  mach::Keyboard& keyboard_;
  const mach::TextScreen& screen_;
};

class ScriptPlayer {
 public:
  struct Settings {
    // How long the program may run on after the last step (kNever: as long
    // as it likes), and its name in that message.
    mach::ns_t linger = mach::kNever;
    std::string program = "the program";
    // How often an expect looks; 0: only when told (changed()).
    mach::ns_t poll = 0;
  };

  ScriptPlayer(mach::Clock& clock, ScriptTarget& target, std::vector<ScriptStep> steps, std::string name,
               Settings settings);
  // WEXLINK on the PC's screen: the screen looked at every kExpectPoll.
  ScriptPlayer(mach::Clock& clock, mach::Keyboard& keyboard, const mach::TextScreen& screen,
               std::vector<ScriptStep> steps, std::string name, mach::ns_t linger);
  ScriptPlayer(const ScriptPlayer&) = delete;
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;
  ~ScriptPlayer();

  // Schedules the first step at the clock's current time.
  void start();
  bool finished() const { return next_ >= steps_.size(); }
  // What the target shows has changed: a waiting expect looks now.
  void changed();

  // How often an expect looks at the screen.
  static constexpr mach::ns_t kExpectPoll = 10 * mach::kNsPerMs;

 private:
  void run_steps();
  void look();
  void expect_timed_out();
  void schedule(mach::ns_t at, std::function<void()> fn);
  void cancel_expect();

  mach::Clock& clock_;
  std::unique_ptr<ScreenTarget> own_target_;
  ScriptTarget& target_;
  std::vector<ScriptStep> steps_;
  std::string name_;
  Settings settings_;
  std::size_t next_ = 0;
  mach::Clock::EventId event_ = 0;
  // An expect waiting: its deadline's event and its next look's.
  bool waiting_ = false;
  mach::Clock::EventId deadline_ = 0, poll_ = 0;
};

// A script of bytes: each a key, typed interval after the one before.
std::vector<ScriptStep> key_steps(const std::string& bytes, mach::ns_t interval);

// The screen's 25 rows as UTF-8 text, one line each, trailing blanks trimmed.
std::string screen_dump(const mach::TextScreen& screen);

}  // namespace host
