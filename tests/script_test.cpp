// Runner scripts: parsing (commands, escapes, times, faults) and playing
// them on a machine clock against a keyboard queue and a screen.
#include "host/lib/script/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/lib/run/run_stop.h"
#include "machine/core/memory.h"
#include "tests/support/program_run.h"

namespace host {
namespace {

using Kind = ScriptStep::Kind;

std::vector<ScriptStep> parse_ok(const std::string& text) {
  std::vector<ScriptStep> steps;
  std::string error;
  EXPECT_TRUE(parse_script(text, "s.txt", &steps, &error)) << error;
  return steps;
}

struct GoodCase {
  const char* line;
  Kind kind;
  std::string text;
  mach::PcKey key;
  mach::ns_t duration;
};

class ScriptParseGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ScriptParseGood, Parses) {
  const GoodCase& c = GetParam();
  auto steps = parse_ok(c.line);
  ASSERT_EQ(steps.size(), 1u) << c.line;
  EXPECT_EQ(steps[0].kind, c.kind) << c.line;
  EXPECT_EQ(steps[0].text, c.text) << c.line;
  EXPECT_EQ(steps[0].key, c.key) << c.line;
  EXPECT_EQ(steps[0].duration, c.duration) << c.line;
  EXPECT_EQ(steps[0].line, 1);
}

constexpr mach::ns_t S = mach::kNsPerSec;

INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptParseGood,
    ::testing::Values(
        GoodCase{"type hello", Kind::Type, "hello", {}, 0},
        GoodCase{"type  two blanks kept ", Kind::Type, " two blanks kept ", {}, 0},
        GoodCase{"type ls\\r", Kind::Type, "ls\r", {}, 0},
        GoodCase{"type a\\tb\\n\\\\\\\"\\e", Kind::Type, "a\tb\n\\\"\x1b", {}, 0},
        GoodCase{"type \\x41\\x7e\\101\\0z", Kind::Type, std::string("A~A\0z", 5), {}, 0},
        GoodCase{"type dos line\r", Kind::Type, "dos line", {}, 0}, GoodCase{"key alt-x", Kind::Key, "", {0, 0x2D}, 0},
        GoodCase{"key ALT-U", Kind::Key, "", {0, 0x16}, 0}, GoodCase{"  key enter", Kind::Key, "", {0x0D, 0x1C}, 0},
        GoodCase{"key backspace", Kind::Key, "", {0x08, 0x0E}, 0}, GoodCase{"key f10", Kind::Key, "", {0, 0x44}, 0},
        GoodCase{"key up", Kind::Key, "", {0, 0x48}, 0}, GoodCase{"key alt-q", Kind::Key, "", {0, 0x10}, 0},
        GoodCase{"wait 2", Kind::Wait, "", {}, 2 * S}, GoodCase{"wait 0.25", Kind::Wait, "", {}, S / 4},
        GoodCase{"wait 0", Kind::Wait, "", {}, 0}, GoodCase{"expect OK", Kind::Expect, "OK", {}, kDefaultExpectTime},
        GoodCase{"expect two words 3", Kind::Expect, "two words", {}, 3 * S},
        GoodCase{"expect 42", Kind::Expect, "42", {}, kDefaultExpectTime},
        GoodCase{"expect \"ends in 5\"", Kind::Expect, "ends in 5", {}, kDefaultExpectTime},
        GoodCase{"expect \"a \\\"q\\\" 5\" 1.5", Kind::Expect, "a \"q\" 5", {}, 3 * S / 2},
        GoodCase{"expect \\xCD\\xCD", Kind::Expect, "\xCD\xCD", {}, kDefaultExpectTime}));

TEST(ScriptParseTest, SkipsBlankAndCommentLinesAndNumbersLines) {
  auto steps = parse_ok("# a script\n\n   \ntype a\n  # indented comment\nkey alt-x\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].line, 4);
  EXPECT_EQ(steps[1].line, 6);
}

struct BadCase {
  const char* text;
  const char* error;
};

class ScriptParseBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScriptParseBad, NamesFileLineAndFault) {
  std::vector<ScriptStep> steps;
  std::string error;
  EXPECT_FALSE(parse_script(GetParam().text, "s.txt", &steps, &error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScriptParseBad,
    ::testing::Values(BadCase{"press a", "s.txt:1: unknown command \"press\" (type, key, wait, expect)"},
                      BadCase{"TYPE a", "s.txt:1: unknown command \"TYPE\" (type, key, wait, expect)"},
                      BadCase{"type a\ntype", "s.txt:2: type needs the text to type"},
                      BadCase{"key", "s.txt:1: key needs a key name"},
                      BadCase{"key alt-1", "s.txt:1: unknown key name \"alt-1\""},
                      BadCase{"key f11", "s.txt:1: unknown key name \"f11\""},
                      BadCase{"wait", "s.txt:1: wait needs a number of seconds"},
                      BadCase{"wait soon", "s.txt:1: \"soon\" is not a number of seconds (0 to 86400)"},
                      BadCase{"wait -1", "s.txt:1: \"-1\" is not a number of seconds (0 to 86400)"},
                      BadCase{"wait 1e9", "s.txt:1: \"1e9\" is not a number of seconds (0 to 86400)"},
                      BadCase{"wait nan", "s.txt:1: \"nan\" is not a number of seconds (0 to 86400)"},
                      BadCase{"expect", "s.txt:1: expect needs the text to wait for"},
                      BadCase{"expect \"\" 3", "s.txt:1: expect needs the text to wait for"},
                      BadCase{"expect \"open", "s.txt:1: the quoted text has no closing quote"},
                      BadCase{"expect \"a\" later", "s.txt:1: \"later\" is not a number of seconds (0 to 86400)"},
                      BadCase{"type a\\q", "s.txt:1: unknown escape \\q"},
                      BadCase{"type a\\", "s.txt:1: a backslash ends the text"},
                      BadCase{"type \\xg", "s.txt:1: \\x without hexadecimal digits"},
                      BadCase{"type \\777", "s.txt:1: octal escape above \\377"}));

// A runner's own command is one more entry in the table: parsed in its
// place among the shared ones, and named when a command is unknown.
TEST(ScriptParseTest, ARunnersOwnCommandIsAnEntryInTheTable) {
  ScriptCommands commands = common_script_commands();
  commands.push_back({"send", [](const std::string& arg, ScriptStep* step, std::string* error) {
                        step->kind = Kind::Act;
                        if (arg.empty()) *error = "send needs the text to send";
                        return !arg.empty() && unescape(arg, &step->text, error);
                      }});
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(parse_script("type a\n\nsend hi\\r\nwait 1\n", "s.txt", &steps, &error, commands)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1].kind, Kind::Act);
  EXPECT_EQ(steps[1].text, "hi\r");
  EXPECT_EQ(steps[1].line, 3);
  EXPECT_EQ(steps[2].kind, Kind::Wait);
  EXPECT_FALSE(parse_script("send\n", "s.txt", &steps, &error, commands));
  EXPECT_EQ(error, "s.txt:1: send needs the text to send");
  EXPECT_FALSE(parse_script("press a\n", "s.txt", &steps, &error, commands));
  EXPECT_EQ(error, "s.txt:1: unknown command \"press\" (type, key, wait, expect, send)");
  // Without the entry, send is no command.
  EXPECT_FALSE(parse_script("send hi\n", "s.txt", &steps, &error));
  EXPECT_EQ(error, "s.txt:1: unknown command \"send\" (type, key, wait, expect)");
}

TEST(ScriptParseTest, ADirectoryIsNoScript) {
  testsupport::TempDir dir;
  std::vector<ScriptStep> steps;
  std::string error;
  EXPECT_FALSE(load_script(dir.path(), &steps, &error));
  EXPECT_EQ(error, "cannot read the script " + dir.path() + ": Is a directory");
}

TEST(ScriptParseTest, MissingFileIsNamed) {
  std::vector<ScriptStep> steps;
  std::string error;
  EXPECT_FALSE(load_script("/nonexistent-dir/s.txt", &steps, &error));
  EXPECT_EQ(error.rfind("cannot read the script /nonexistent-dir/s.txt: ", 0), 0u) << error;
}

// ---- playing ----

class ScriptPlayTest : public ::testing::Test {
 protected:
  void put(int col, int row, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      mem.write8(mach::TextScreen::kSegment, static_cast<std::uint16_t>(((row - 1) * 80 + col - 1 + i) * 2),
                 static_cast<std::uint8_t>(s[i]));
  }
  std::unique_ptr<ScriptPlayer> play(const std::string& text, mach::ns_t linger = 60 * S) {
    auto p = std::make_unique<ScriptPlayer>(clock, keyboard, screen, parse_ok(text), "s.txt", linger);
    p->start();
    return p;
  }
  std::string typed() {
    std::string s;
    while (keyboard.available()) {
      mach::PcKey k = keyboard.pop();
      s += k.ch ? std::string(1, static_cast<char>(k.ch)) : "<" + std::to_string(k.scan) + ">";
    }
    return s;
  }
  mach::Clock clock;
  mach::Memory mem;
  mach::Keyboard keyboard;
  mach::TextScreen screen{mem};
};

TEST_F(ScriptPlayTest, TypesKeysAndWaitsOnTheClock) {
  auto p = play("type ab\nkey alt-x\nwait 2\ntype c\n");
  clock.run_until(0);
  EXPECT_EQ(typed(), "ab<45>");
  clock.run_until(2 * S - 1);
  EXPECT_EQ(typed(), "");
  clock.run_until(2 * S);
  EXPECT_EQ(typed(), "c");
  EXPECT_TRUE(p->finished());
}

TEST_F(ScriptPlayTest, ExpectWaitsForTheScreenThenGoesOn) {
  auto p = play("expect READY 5\ntype go\n");
  clock.run_until(S);
  EXPECT_EQ(typed(), "");
  put(10, 3, "all READY now");
  clock.run_until(S + ScriptPlayer::kExpectPoll);
  EXPECT_EQ(typed(), "go");
}

TEST_F(ScriptPlayTest, ExpectTimeOutStopsWithTheScreen) {
  put(1, 1, "hello there");
  auto p = play("type x\nexpect missing 2\n");
  clock.run_until(2 * S - 1);
  try {
    clock.run_until(2 * S);
    FAIL() << "no stop";
  } catch (const RunStop& stop) {
    EXPECT_EQ(stop.code, kExitScript);
    EXPECT_EQ(
        stop.message.rfind("s.txt:2: the screen did not show \"missing\" within 2 s; it shows:\nhello there\n", 0), 0u)
        << stop.message;
  }
}

TEST_F(ScriptPlayTest, ProgramOutlivingTheScriptIsStoppedAfterTheLinger) {
  auto p = play("type x\n", 30 * S);
  clock.run_until(30 * S - 1);
  EXPECT_EQ(typed(), "x");
  try {
    clock.run_until(30 * S);
    FAIL() << "no stop";
  } catch (const RunStop& stop) {
    EXPECT_EQ(stop.code, kExitScript);
    EXPECT_EQ(stop.message, "the script s.txt ended, and WEXLINK was still running 30 s later");
  }
}

// ---- one player behind a target ----

// A target whose expect is met by text told to it, consumed when matched,
// as the board's console is.
class TextTarget : public ScriptTarget {
 public:
  void push_key(mach::PcKey key) override { keys += static_cast<char>(key.ch); }
  bool shows(const std::string& text) override {
    const std::size_t at = seen.find(text);
    if (at == std::string::npos) return false;
    seen.erase(0, at + text.size());
    return true;
  }
  const char* watched() const override { return "console"; }
  std::string keys, seen;
};

class TargetPlayTest : public ::testing::Test {
 protected:
  // The commands and "act", a runner's own: it notes its text in acts.
  std::unique_ptr<ScriptPlayer> play(const std::string& text) {
    ScriptCommands commands = common_script_commands();
    commands.push_back({"act", [this](const std::string& arg, ScriptStep* step, std::string*) {
                          step->kind = Kind::Act;
                          step->act = [this, arg] { acts += arg + ";"; };
                          return true;
                        }});
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_TRUE(parse_script(text, "t.txt", &steps, &error, commands)) << error;
    auto p = std::make_unique<ScriptPlayer>(clock, target, steps, "t.txt", ScriptPlayer::Settings{});
    p->start();
    return p;
  }
  mach::Clock clock;
  TextTarget target;
  std::string acts;
};

TEST_F(TargetPlayTest, KeysAndOwnCommandsGoInOrderAndAnExpectIsMetWhenTold) {
  auto p = play("type ab\nact one\nexpect ready\nact two\ntype c\nexpect ready\ntype d\n");
  clock.run_until(S);
  EXPECT_EQ(target.keys, "ab");
  EXPECT_EQ(acts, "one;") << "the expect waits: nothing after it yet";
  // Without a poll the player looks only when told.
  target.seen = "not yet ready";
  clock.run_until(2 * S);
  EXPECT_EQ(acts, "one;");
  p->changed();
  clock.run_until(2 * S);
  EXPECT_EQ(acts, "one;two;");
  EXPECT_EQ(target.keys, "abc") << "the second expect needs new text: the first match was consumed";
  target.seen += "ready";
  p->changed();
  clock.run_until(2 * S);
  EXPECT_EQ(target.keys, "abcd");
  EXPECT_TRUE(p->finished());
  // No linger: the program runs on as long as it likes.
  clock.run_until(3600 * S);
}

TEST_F(TargetPlayTest, AnExpectNotMetIsToldWithWhatTheTargetWatches) {
  auto p = play("act x\nexpect \"\\\"never\\\"\" 1.5\n");
  clock.run_until(S + S / 2 - 1);
  try {
    clock.run_until(S + S / 2);
    FAIL() << "no stop";
  } catch (const RunStop& stop) {
    EXPECT_EQ(stop.code, kExitScript);
    EXPECT_EQ(stop.message, "t.txt:2: the console did not show \"\"never\"\" within 1.5 s");
  }
}

TEST(KeySteps, EachByteAKeyAfterTheInterval) {
  const std::vector<ScriptStep> steps = key_steps("ab", 100 * mach::kNsPerMs);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].kind, Kind::Wait);
  EXPECT_EQ(steps[0].duration, 100 * mach::kNsPerMs);
  EXPECT_EQ(steps[1].kind, Kind::Key);
  EXPECT_EQ(steps[1].key.ch, 'a');
  EXPECT_EQ(steps[3].key.ch, 'b');
}

}  // namespace
}  // namespace host
