// The text console on the emulated PC's display: windows, cursor moves, the
// writing rules (bell, backspace, line feed, carriage return, wrap, scroll
// inside the window), clearing, formatted output and key reading.
//
// The screen starts as a pattern (see screen_pattern.h) so that every case
// also checks that no cell outside the window was touched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/pc/keyboard.h"
#include "machine/pc/pc_machine.h"
#include "terminal/console.h"
#include "tests/support/program_run.h"
#include "tests/support/screen_pattern.h"

namespace {

using testsupport::Rect;
using testsupport::Span;

constexpr Rect kTerminal{1, 1, 80, 24};
constexpr Rect kStatus{1, 25, 80, 25};
constexpr Rect kBox{11, 6, 20, 8};      // a 10 by 3 window in the middle of the screen
constexpr Rect kNowhere{0, 0, -1, -1};  // holds no cell

std::string row_of(int row, int n) {
  return std::string(static_cast<std::size_t>(n), static_cast<char>(testsupport::pattern_ch(row)));
}
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Bytes 1-255 other than the four the console acts on (7, 8, 10, 13), the
// controls 1-31 (escape and tab among them) and 128-255 included: all drawn
// as glyphs. The zero byte, which cputs cannot carry, has a case of its own.
std::string glyph_bytes() {
  std::string s;
  for (int c = 1; c < 256; ++c)
    if (c != 7 && c != 8 && c != 10 && c != 13) s += static_cast<char>(c);
  return s;
}

struct ConsoleCase {
  const char* name;
  Rect win;
  int attr;
  int startx, starty;
  // Written with cputs and, in a second run, byte by byte with putch...
  std::string text;
  // ...unless the case is an operation of its own.
  std::function<void()> op;
  int endx, endy;
  int bells;
  std::vector<Span> expect;
};

std::vector<ConsoleCase> console_cases() {
  const std::string g = glyph_bytes();
  return {
      {"plain_text_in_attribute",
       kTerminal,
       0x1E,
       1,
       1,
       "Hi",
       {},
       3,
       1,
       0,
       {{1, 1, "Hi", 0x1E}, {3, 1, row_of(1, 78), 0x02}}},
      {"wrap_81_characters_to_row_2",
       kTerminal,
       7,
       1,
       1,
       std::string(81, 'x'),
       {},
       2,
       2,
       0,
       {{1, 1, std::string(80, 'x'), 7}, {1, 2, "x", 7}, {2, 2, row_of(2, 79), 0x02}}},
      {"wrap_at_window_right_edge",
       kBox,
       0x4F,
       9,
       1,
       "WXYZ",
       {},
       3,
       2,
       0,
       {{19, 6, "WX", 0x4F}, {11, 7, "YZ", 0x4F}, {13, 7, row_of(7, 8), 0x02}}},
      {"line_feed_keeps_column",
       kTerminal,
       7,
       5,
       3,
       "\n",
       {},
       5,
       4,
       0,
       {{1, 3, row_of(3, 80), 0x02}, {1, 4, row_of(4, 80), 0x02}}},
      {"carriage_return_to_left_edge",
       kBox,
       7,
       5,
       2,
       "\rQ",
       {},
       2,
       2,
       0,
       {{11, 7, "Q", 7}, {12, 7, row_of(7, 9), 0x02}}},
      {"line_feed_on_row_24_scrolls_rows_1_to_24",
       kTerminal,
       7,
       7,
       24,
       "\n",
       {},
       7,
       24,
       0,
       {{1, 1, row_of(2, 80), 0x02}, {1, 23, row_of(24, 80), 0x02}, {1, 24, blanks(80), 7}}},
      {"wrap_on_bottom_row_scrolls",
       kTerminal,
       0x1F,
       80,
       24,
       "Z",
       {},
       1,
       24,
       0,
       {{1, 22, row_of(23, 80), 0x02}, {1, 23, row_of(24, 79), 0x02}, {80, 23, "Z", 0x1F}, {1, 24, blanks(80), 0x1F}}},
      {"wrap_on_box_bottom_row_scrolls_box_only",
       kBox,
       0x4F,
       10,
       3,
       "Z",
       {},
       1,
       3,
       0,
       {{11, 6, row_of(7, 10), 0x02}, {11, 7, row_of(8, 9), 0x02}, {20, 7, "Z", 0x4F}, {11, 8, blanks(10), 0x4F}}},
      {"scroll_inside_box_only",
       kBox,
       0x4F,
       4,
       3,
       "\n",
       {},
       4,
       3,
       0,
       {{11, 6, row_of(7, 10), 0x02}, {11, 7, row_of(8, 10), 0x02}, {11, 8, blanks(10), 0x4F}}},
      {"status_row_scrolls_to_blank_row", kStatus, 0x70, 3, 1, "\n", {}, 3, 1, 0, {{1, 25, blanks(80), 0x70}}},
      {"backspace_at_left_edge_does_nothing", kBox, 7, 1, 2, "\b", {}, 1, 2, 0, {{11, 7, row_of(7, 10), 0x02}}},
      {"backspace_moves_left_and_erases_nothing",
       kTerminal,
       7,
       5,
       2,
       "\b\b",
       {},
       3,
       2,
       0,
       {{1, 2, row_of(2, 80), 0x02}}},
      {"backspace_then_overwrite", kTerminal, 7, 5, 2, "ab\bc", {}, 7, 2, 0, {{5, 2, "ac", 7}}},
      {"bell_draws_nothing", kTerminal, 7, 4, 2, "\a", {}, 4, 2, 1, {{1, 2, row_of(2, 80), 0x02}}},
      {"percent_shown_as_percent", kTerminal, 7, 1, 1, "%d%%s%", {}, 7, 1, 0, {{1, 1, "%d%%s%", 7}}},
      {"every_other_byte_drawn_as_glyph",
       kTerminal,
       7,
       1,
       1,
       g,
       {},
       static_cast<int>(g.size()) - 240 + 1,
       4,
       0,
       {{1, 1, g.substr(0, 80), 7},
        {1, 2, g.substr(80, 80), 7},
        {1, 3, g.substr(160, 80), 7},
        {1, 4, g.substr(240), 7}}},
      {"zero_byte_drawn_as_glyph",
       kTerminal,
       7,
       3,
       2,
       {},
       [] { wexlink::putch(0); },
       4,
       2,
       0,
       {{3, 2, std::string(1, '\0'), 7}}},
      {"cprintf_formats",
       kTerminal,
       7,
       1,
       1,
       {},
       [] { wexlink::cprintf("%s|%d|%%\r\n%c", "%s", 42, 'q'); },
       2,
       2,
       0,
       {{1, 1, "%s|42|%", 7}, {1, 2, "q", 7}}},
      {"cprintf_returns_count",
       kTerminal,
       7,
       1,
       1,
       {},
       [] { EXPECT_EQ(wexlink::cprintf("%05d", 7), 5); },
       6,
       1,
       0,
       {{1, 1, "00007", 7}}},
      {"move_to_row_25_in_terminal_window_ignored",
       kTerminal,
       7,
       5,
       3,
       {},
       [] { wexlink::gotoxy(1, 25); },
       5,
       3,
       0,
       {}},
      {"moves_outside_window_ignored",
       kBox,
       7,
       4,
       2,
       {},
       [] {
         wexlink::gotoxy(11, 1);
         wexlink::gotoxy(1, 4);
         wexlink::gotoxy(0, 1);
         wexlink::gotoxy(1, 0);
       },
       4,
       2,
       0,
       {}},
      {"move_inside_window", kBox, 7, 4, 2, {}, [] { wexlink::gotoxy(10, 3); }, 10, 3, 0, {}},
      {"clear_to_end_of_line",
       kBox,
       0x4F,
       4,
       2,
       {},
       [] { wexlink::clreol(); },
       4,
       2,
       0,
       {{11, 7, row_of(7, 3), 0x02}, {14, 7, blanks(7), 0x4F}, {11, 6, row_of(6, 10), 0x02}}},
      {"clear_to_end_of_line_at_right_edge",
       kBox,
       0x4F,
       10,
       3,
       {},
       [] { wexlink::clreol(); },
       10,
       3,
       0,
       {{11, 8, row_of(8, 9), 0x02}, {20, 8, " ", 0x4F}}},
      {"clear_window_leaves_outside",
       kBox,
       0x4F,
       4,
       2,
       {},
       [] { wexlink::clrscr(); },
       1,
       1,
       0,
       {{11, 6, blanks(10), 0x4F}, {11, 7, blanks(10), 0x4F}, {11, 8, blanks(10), 0x4F}}},
      {"invalid_windows_ignored",
       kBox,
       7,
       4,
       2,
       {},
       [] {
         wexlink::window(0, 1, 80, 25);
         wexlink::window(1, 1, 81, 25);
         wexlink::window(1, 0, 80, 25);
         wexlink::window(1, 1, 80, 26);
         wexlink::window(9, 1, 8, 25);
         wexlink::window(1, 9, 80, 8);
         wexlink::putch('Q');
       },
       5,
       2,
       0,
       {{14, 7, "Q", 7}}},
      {"attribute_change_applies_to_later_text",
       kTerminal,
       7,
       1,
       1,
       {},
       [] {
         wexlink::cputs("a");
         wexlink::textattr(0x70);
         wexlink::cputs("b");
       },
       3,
       1,
       0,
       {{1, 1, "a", 7}, {2, 1, "b", 0x70}}},
  };
}

class ConsoleWrites : public testing::TestWithParam<ConsoleCase> {
 protected:
  // Sets the case's window, attribute and cursor, runs body, and checks the
  // cursor (as the program reads it and as the CRTC shows it), the bells and
  // the screen.
  void check(const std::function<void()>& body, const char* how) {
    const ConsoleCase& c = GetParam();
    SCOPED_TRACE(how);
    mach::PcMachine m;
    testsupport::fill_pattern(m);
    int x = 0, y = 0;
    testsupport::run_code(m, [&] {
      wexlink::window(c.win.left, c.win.top, c.win.right, c.win.bottom);
      wexlink::textattr(c.attr);
      wexlink::gotoxy(c.startx, c.starty);
      body();
      x = wexlink::wherex();
      y = wexlink::wherey();
    });
    EXPECT_EQ(x, c.endx);
    EXPECT_EQ(y, c.endy);
    EXPECT_EQ(m.crtc.cursor_offset(), (c.win.top - 1 + c.endy - 1) * 80 + c.win.left - 1 + c.endx - 1);
    EXPECT_EQ(m.bells(), c.bells);
    EXPECT_TRUE(testsupport::pattern_kept_outside(m, c.win));
    for (const Span& s : c.expect) EXPECT_TRUE(testsupport::screen_has(m, s));
    if (c.expect.empty()) {
      EXPECT_TRUE(testsupport::pattern_kept_outside(m, kNowhere)) << "nothing drawn";
    }
  }
};

TEST_P(ConsoleWrites, FollowTheWritingRules) {
  const ConsoleCase& c = GetParam();
  if (c.op) {
    check(c.op, "operation");
    return;
  }
  check([&] { wexlink::cputs(c.text.c_str()); }, "cputs");
  check(
      [&] {
        for (char ch : c.text) wexlink::putch(static_cast<unsigned char>(ch));
      },
      "putch");
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleWrites, testing::ValuesIn(console_cases()),
                         [](const testing::TestParamInfo<ConsoleCase>& i) { return i.param.name; });

// The console's state as the program finds it (each test runs in a fresh
// process): the whole screen, cursor at 1,1, attribute 7.
TEST(Console, StartsAsWholeScreenAtTopLeftInAttribute7) {
  mach::PcMachine m;
  testsupport::fill_pattern(m);
  int x = 0, y = 0, endx = 0, endy = 0;
  testsupport::run_code(m, [&] {
    x = wexlink::wherex();
    y = wexlink::wherey();
    wexlink::gotoxy(80, 25);
    wexlink::cputs("A");
    endx = wexlink::wherex();
    endy = wexlink::wherey();
  });
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  // Writing the last cell of the whole screen wraps and scrolls all 25 rows.
  testsupport::ScreenModel want;
  for (int row = 1; row <= 24; ++row) want.put({1, row, row_of(row + 1, 80), testsupport::kPatternAttr});
  want.put({80, 24, "A", 7});
  want.blank({1, 25, 80, 25}, 7);
  EXPECT_TRUE(testsupport::screen_is(m, want));
  EXPECT_EQ(endx, 1);
  EXPECT_EQ(endy, 25);
  EXPECT_EQ(m.crtc.cursor_offset(), 24 * 80);
}

TEST(Console, SetWindowPutsCursorAtItsTopLeft) {
  mach::PcMachine m;
  int x = 0, y = 0;
  testsupport::run_code(m, [&] {
    wexlink::gotoxy(30, 12);
    wexlink::window(kBox.left, kBox.top, kBox.right, kBox.bottom);
    x = wexlink::wherex();
    y = wexlink::wherey();
  });
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(m.crtc.cursor_offset(), 5 * 80 + 10);
}

TEST(Console, ManyScrollsKeepTheStatusRowAndReachOnlyTheCursorPorts) {
  mach::PcMachine m;
  testsupport::fill_pattern(m);
  m.io.set_logging(true);
  testsupport::run_code(m, [&] {
    wexlink::window(1, 1, 80, 24);
    wexlink::gotoxy(1, 24);
    for (int i = 0; i < 100; ++i) wexlink::cprintf("line %d\r\n", i);
  });
  // Lines 77..99 on rows 1-23, the blank row 24 the last line feed made.
  testsupport::ScreenModel want;
  want.blank(kTerminal, 7);
  for (int row = 1; row <= 23; ++row) want.put({1, row, "line " + std::to_string(76 + row), 7});
  EXPECT_TRUE(testsupport::screen_is(m, want));
  for (const mach::IoAccess& a : m.io.log()) {
    EXPECT_TRUE(a.kind == mach::IoAccess::Out8 && (a.port == 0x3D4 || a.port == 0x3D5)) << mach::to_string(a);
  }
}

TEST(Console, KeysReadWithoutEchoExtendedKeysAsZeroThenScanCode) {
  mach::PcMachine m;
  auto a = mach::key_for_char('a');
  m.keyboard.push(a.first, a.second);
  auto altx = mach::key_by_name("alt-x");
  ASSERT_TRUE(altx);
  m.keyboard.push(altx->first, altx->second);
  m.keyboard.push(0xE0, 0x48);  // the grey cursor-up key of the enhanced keyboard
  m.keyboard.push(0xE0, 0x00);  // character 224 typed on the numeric pad
  auto enter = mach::key_for_char('\r');
  m.keyboard.push(enter.first, enter.second);
  std::vector<int> got;
  std::vector<int> hits;
  testsupport::run_code(m, [&] {
    for (int i = 0; i < 7; ++i) {
      hits.push_back(wexlink::kbhit() ? 1 : 0);
      got.push_back(wexlink::getch());
    }
    hits.push_back(wexlink::kbhit() ? 1 : 0);
  });
  EXPECT_EQ(got, (std::vector<int>{'a', 0, 0x2D, 0, 0x48, 0xE0, 13}));
  EXPECT_EQ(hits, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(m.screen.text().find_first_not_of(" \n"), std::string::npos) << "keys are not echoed";
}

}  // namespace
