// The terminal's two windows and the status-line input: the switch
// contract (each window keeps its own cursor, switching twice is harmless)
// and buildstring's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "terminal/console.h"
#include "terminal/settings.h"
#include "terminal/windows.h"
#include "tests/support/program_run.h"

namespace {

using mach::PcKey;

PcKey ch(std::uint8_t c) {
  auto k = mach::key_for_char(c);
  return PcKey{k.first, k.second};
}
PcKey named(const char* n) {
  auto k = mach::key_by_name(n);
  return PcKey{k->first, k->second};
}

// Runs code as a program in m, with the windows' state as at program start.
void run_with_fresh_windows(mach::PcMachine& m, const std::function<void()>& code) {
  wexlink::whichwindow = 0;
  wexlink::termx = wexlink::termy = wexlink::statx = wexlink::staty = 0;
  testsupport::run_code(m, code);
}

// Switching to the status window twice keeps the terminal window's cursor;
// the status window's own cursor is the one saved when it was last left
// (none yet: its top-left corner).
TEST(Windows, EachWindowKeepsItsCursorAndSwitchingTwiceIsHarmless) {
  mach::PcMachine m;
  int tx = 0, ty = 0, sx = 0, sy = 0;
  run_with_fresh_windows(m, [&] {
    wexlink::clrscr();
    wexlink::useterminalwindow();
    wexlink::cputs("abc\r\nde");
    wexlink::usestatuswindow();
    wexlink::cputs("xyz");
    wexlink::usestatuswindow();
    wexlink::useterminalwindow();
    tx = wexlink::wherex();
    ty = wexlink::wherey();
    wexlink::cputs("F");
    wexlink::usestatuswindow();
    sx = wexlink::wherex();
    sy = wexlink::wherey();
    wexlink::cputs("!");
    wexlink::useterminalwindow();
  });
  EXPECT_EQ(tx, 3);
  EXPECT_EQ(ty, 2);
  EXPECT_EQ(sx, 1);
  EXPECT_EQ(sy, 1);
  EXPECT_EQ(m.screen.row_text(2).substr(0, 3), "deF");
  EXPECT_EQ(m.screen.row_text(25).substr(0, 3), "!yz");
  EXPECT_EQ(m.screen.attr(1, 25), 0x70);
  EXPECT_EQ(m.screen.attr(1, 2), 0x07);
  EXPECT_EQ(wexlink::whichwindow, 0);
}

TEST(Windows, StatusLineNamesTheProgramAndLeavesTheTerminalWindowCurrent) {
  mach::PcMachine m;
  std::strcpy(wexlink::programname, "WEXTERM");
  run_with_fresh_windows(m, [&] {
    wexlink::clrscr();
    wexlink::normalstatus();
  });
  std::string line = " WEXTERM v1.0: AltU-upload  AltD-download  AltC-clear screen  AltX-quit";
  EXPECT_EQ(m.screen.row_text(25), line + std::string(80 - line.size(), ' '));
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(m.screen.attr(c, 25), 0x70) << c;
  EXPECT_EQ(wexlink::whichwindow, 0);
  EXPECT_EQ(wexlink::statx, static_cast<short>(line.size() + 1));
}

struct InputCase {
  const char* what;
  std::vector<PcKey> keys;
  int result;
  std::string text;
  int bells;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.what; }

class BuildString : public testing::TestWithParam<InputCase> {};

TEST_P(BuildString, EndsWithEnterOrGivesUp) {
  const InputCase& c = GetParam();
  mach::PcMachine m;
  for (const PcKey& k : c.keys) m.keyboard.push(k);
  m.keyboard.push(ch('#'));  // left over when the input stops at the right key
  int result = -1;
  std::vector<char> buf(wexlink::s, wexlink::s + LINELEN);
  run_with_fresh_windows(m, [&] {
    wexlink::usestatuswindow();
    result = wexlink::buildstring(wexlink::s);
    wexlink::useterminalwindow();
  });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(std::string(wexlink::s), c.text);
  EXPECT_EQ(m.bells(), c.bells);
  ASSERT_TRUE(m.keyboard.available());
  EXPECT_EQ(m.keyboard.pop(), ch('#')) << "the input reads no key after the one that ends it";
  if (c.text.size() < 80) {  // longer input wraps and scrolls the one-row window
    std::string shown = m.screen.row_text(25).substr(0, c.text.size());
    EXPECT_EQ(shown, c.text) << "the text is echoed where it was typed";
  }
}

std::vector<PcKey> typed(const std::string& s) {
  std::vector<PcKey> v;
  for (unsigned char c : s) v.push_back(ch(c));
  return v;
}
std::vector<PcKey> operator+(std::vector<PcKey> a, const std::vector<PcKey>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildString,
    testing::Values(
        InputCase{"enter", typed("abc") + typed("\r"), 1, "abc", 0}, InputCase{"enter_empty", typed("\r"), 1, "", 0},
        InputCase{"backspace", typed("abx\bc\r"), 1, "abc", 0},
        InputCase{"backspace_on_empty", typed("\b\bq\r"), 1, "q", 0}, InputCase{"esc", typed("ab\x1b"), 0, "ab", 0},
        InputCase{"tab", typed("ab\t"), 0, "ab", 0}, InputCase{"delete_127", typed("ab\x7f"), 0, "ab", 0},
        InputCase{"control_key", typed("a\x01"), 0, "a", 0}, InputCase{"above_126", typed("a\xe9"), 0, "a", 0},
        InputCase{"extended_key", typed("ab") + std::vector<PcKey>{named("f1")}, 0, "ab", 0},
        InputCase{"alt_key", typed("x") + std::vector<PcKey>{named("alt-d")}, 0, "x", 0},
        InputCase{"full_buffer_refuses", typed(std::string(131, 'k') + "\r"), 1, std::string(129, 'k'), 2},
        InputCase{"full_then_backspace", typed(std::string(130, 'k') + "\bz\r"), 1, std::string(128, 'k') + "z", 1}),
    [](const testing::TestParamInfo<InputCase>& i) { return i.param.what; });

}  // namespace
