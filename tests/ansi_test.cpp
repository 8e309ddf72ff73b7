// Escape sequences in received text: each case feeds its bytes one by one
// through ansi() and writes what comes back with cputs in the terminal window
// (rows 1-24), as the terminal loop does, then checks what was returned and
// when, the cursor (as the program reads it and as the CRTC shows it), the
// bells and every cell of the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "terminal/ansi.h"
#include "terminal/console.h"
#include "tests/support/program_run.h"
#include "tests/support/screen_pattern.h"

namespace {

using testsupport::Rect;
using testsupport::ScreenModel;
using testsupport::Span;

constexpr Rect kTerminal{1, 1, 80, 24};
constexpr int kAttr = 0x1E;  // the attribute the cases write and clear in

const std::string ESC = "\x1b";

struct AnsiCase {
  const char* name;
  int startx, starty;
  std::string bytes;
  // Every non-empty text ansi returned, each in braces: "{a}{b}" is two
  // calls returning "a" and "b"; calls returning the empty text add nothing.
  std::string returned;
  int endx, endy;
  bool cleared;             // rows 1-24 blanked in kAttr
  std::vector<Span> drawn;  // cells written over the pattern (or the blanks)
  int bells = 0;
};

std::string raw(const char* s, std::size_t n) { return std::string(s, n); }

std::vector<AnsiCase> ansi_cases() {
  const std::string nine = ESC + "[100;10H";
  const std::string esc_inside = ESC + "[1" + ESC + "[2;3H";
  return {
      // Plain bytes.
      {"plain_text_byte_by_byte", 1, 1, "Hi!", "{H}{i}{!}", 4, 1, false, {{1, 1, "Hi!", kAttr}}},
      {"percent_passes_as_text", 3, 2, "%d%%s%", "{%}{d}{%}{%}{s}{%}", 9, 2, false, {{3, 2, "%d%%s%", kAttr}}},
      {"zero_byte_outside_sequence_shows_nothing", 1, 1, raw("a\0b", 3), "{a}{b}", 3, 1, false, {{1, 1, "ab", kAttr}}},
      {"controls_keep_their_console_meaning",
       5,
       3,
       "ab\r\nc\bd\a",
       "{a}{b}{\r}{\n}{c}{\b}{d}{\a}",
       2,
       4,
       false,
       {{5, 3, "ab", kAttr}, {1, 4, "d", kAttr}},
       1},
      {"text_between_sequences",
       1,
       1,
       "ab" + ESC + "[3;5Hcd" + ESC + "[0mef",
       "{a}{b}{c}{d}{e}{f}",
       9,
       3,
       false,
       {{1, 1, "ab", kAttr}, {5, 3, "cdef", kAttr}}},

      // Cursor position.
      {"position_row_5_column_10", 3, 3, ESC + "[5;10H", "", 10, 5, false, {}},
      {"position_last_cell_in_8_bytes", 3, 3, ESC + "[24;80H", "", 80, 24, false, {}},
      {"position_row_25_outside_window_ignored", 3, 3, ESC + "[25;1H", "", 3, 3, false, {}},
      {"position_column_81_ignored", 3, 3, ESC + "[1;81H", "", 3, 3, false, {}},
      {"position_row_0_ignored", 3, 3, ESC + "[0;5H", "", 3, 3, false, {}},
      {"position_without_bracket", 3, 3, ESC + "(7;2H", "", 2, 7, false, {}},
      {"missing_column_counts_as_1", 3, 3, ESC + "[5H", "", 1, 5, false, {}},
      {"missing_column_after_separator_counts_as_1", 3, 3, ESC + "[5;H", "", 1, 5, false, {}},
      {"missing_row_counts_as_1", 3, 3, ESC + "[;7H", "", 7, 1, false, {}},
      {"both_missing_after_escape_go_home", 7, 9, ESC + "H", "", 1, 1, false, {}},
      {"home", 7, 9, ESC + "[H", "", 1, 1, false, {}},
      {"lower_case_h_does_nothing", 7, 9, ESC + "[5;10h", "", 7, 9, false, {}},

      // Clear screen.
      {"clear_rows_1_to_24", 7, 9, ESC + "[2J", "", 1, 1, true, {}},
      {"clear_without_bracket", 7, 9, ESC + "(2J", "", 1, 1, true, {}},
      {"clear_then_text_at_top_left", 7, 9, ESC + "[2Jok", "{o}{k}", 3, 1, true, {{1, 1, "ok", kAttr}}},
      {"J_without_2_does_nothing", 7, 9, ESC + "[J" + ESC + "[0J" + ESC + "[1J", "", 7, 9, false, {}},
      {"byte_after_escape_never_read", 7, 9, ESC + "2J", "", 7, 9, false, {}},
      {"lower_case_j_does_nothing", 7, 9, ESC + "[2j", "", 7, 9, false, {}},

      // Save and restore.
      {"save_text_restore",
       4,
       5,
       ESC + "[sabc\r\n" + ESC + "[u",
       "{a}{b}{c}{\r}{\n}",
       4,
       5,
       false,
       {{4, 5, "abc", kAttr}}},
      {"save_without_bracket", 6, 6, ESC + "s" + ESC + "[H" + ESC + "[u", "", 6, 6, false, {}},
      {"restore_twice", 6, 6, ESC + "[s" + ESC + "[H" + ESC + "[u" + ESC + "[20;1H" + ESC + "[u", "", 6, 6, false, {}},
      {"upper_case_S_and_U_do_nothing",
       6,
       6,
       ESC + "[s" + ESC + "[2;2H" + ESC + "[S" + ESC + "[10;10H" + ESC + "[U",
       "",
       10,
       10,
       false,
       {}},

      // Swallowed.
      {"colour_and_erase_swallowed",
       5,
       5,
       ESC + "[0m" + ESC + "[K" + ESC + "[1;31m" + ESC + "[1;2;3m",
       "",
       5,
       5,
       false,
       {}},
      {"unknown_letters_swallowed",
       5,
       5,
       ESC + "[?25l" + ESC + "[A" + ESC + "[2K" + ESC + "[6n" + ESC + "Z",
       "",
       5,
       5,
       false,
       {}},

      // Abandoned: shown whole as text at the ninth byte.
      {"nine_bytes_shown_as_text", 1, 1, nine, "{" + nine + "}", 10, 1, false, {{1, 1, nine, kAttr}}},
      {"ninth_byte_abandons_without_letter",
       1,
       1,
       ESC + "[12345678",
       "{" + ESC + "[1234567}{8}",
       11,
       1,
       false,
       {{1, 1, ESC + "[12345678", kAttr}}},
      {"escape_inside_sequence_starts_nothing",
       1,
       1,
       esc_inside,
       "{" + esc_inside + "}",
       10,
       1,
       false,
       {{1, 1, esc_inside, kAttr}}},
      {"escape_after_abandoned_opens_new_sequence",
       1,
       1,
       nine + ESC + "[2;2H",
       "{" + nine + "}",
       2,
       2,
       false,
       {{1, 1, nine, kAttr}}},
      {"abandoned_text_wraps_like_any_text",
       75,
       2,
       nine,
       "{" + nine + "}",
       4,
       3,
       false,
       {{75, 2, nine.substr(0, 6), kAttr}, {1, 3, nine.substr(6), kAttr}}},

      // A zero byte inside a sequence: abandoned at the ninth byte stored,
      // shown up to the zero byte; what follows is plain text.
      {"zero_byte_inside_sequence",
       1,
       1,
       ESC + "[" + raw("\0", 1) + "1234567H",
       "{" + ESC + "[}{7}{H}",
       5,
       1,
       false,
       {{1, 1, ESC + "[7H", kAttr}}},
      {"zero_byte_first_after_escape",
       1,
       1,
       ESC + raw("\0", 1) + "12345678",
       "{" + ESC + "}{8}",
       3,
       1,
       false,
       {{1, 1, ESC + "8", kAttr}}},
      // A letter still ends the sequence; its numbers read as text, ended by the zero byte.
      {"zero_byte_inside_then_letter_ends_sequence", 7, 9, ESC + "[" + raw("\0", 1) + "5;5H", "", 1, 1, false, {}},
      {"zero_byte_inside_then_J_does_nothing", 7, 9, ESC + "[" + raw("\0", 1) + "2J", "", 7, 9, false, {}},
  };
}

class AnsiSequences : public testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiSequences, ActAndShowAsReceived) {
  const AnsiCase& c = GetParam();
  mach::PcMachine m;
  testsupport::fill_pattern(m);
  std::string returned;
  int x = 0, y = 0, worst_index = 0;
  bool inside_after = true;
  testsupport::run_code(m, [&] {
    // Start from a state no earlier case left behind.
    wexlink::inescape = 0;
    wexlink::ansiindex = 0;
    wexlink::savedx = 1;
    wexlink::savedy = 1;
    wexlink::window(kTerminal.left, kTerminal.top, kTerminal.right, kTerminal.bottom);
    wexlink::textattr(kAttr);
    wexlink::gotoxy(c.startx, c.starty);
    for (char ch : c.bytes) {
      const char* text = wexlink::ansi(static_cast<byte>(ch));
      if (*text) returned += "{" + std::string(text) + "}";
      wexlink::cputs(text);
      if (wexlink::ansiindex < 0 || wexlink::ansiindex > 8) worst_index = wexlink::ansiindex;
    }
    x = wexlink::wherex();
    y = wexlink::wherey();
    inside_after = wexlink::inescape != 0 || wexlink::ansiindex != 0;
  });
  EXPECT_EQ(returned, c.returned);
  EXPECT_EQ(x, c.endx);
  EXPECT_EQ(y, c.endy);
  EXPECT_EQ(m.crtc.cursor_offset(), (c.endy - 1) * 80 + c.endx - 1);
  EXPECT_EQ(m.bells(), c.bells);
  EXPECT_EQ(worst_index, 0) << "ansiindex left ansibuf's 9 collecting places";
  EXPECT_FALSE(inside_after) << "every case ends outside a sequence";
  ScreenModel want;
  if (c.cleared) want.blank(kTerminal, kAttr);
  for (const Span& s : c.drawn) want.put(s);
  EXPECT_TRUE(testsupport::screen_is(m, want));
}

INSTANTIATE_TEST_SUITE_P(Table, AnsiSequences, testing::ValuesIn(ansi_cases()),
                         [](const testing::TestParamInfo<AnsiCase>& i) { return i.param.name; });

// Each test runs in a fresh process: the state as the terminal finds it.
TEST(Ansi, RestoreBeforeAnySaveGoesToTopLeft) {
  mach::PcMachine m;
  int x = 0, y = 0;
  testsupport::run_code(m, [&] {
    wexlink::window(1, 1, 80, 24);
    wexlink::gotoxy(30, 12);
    for (char ch : ESC + "[u") wexlink::cputs(wexlink::ansi(static_cast<byte>(ch)));
    x = wexlink::wherex();
    y = wexlink::wherey();
  });
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
}

TEST(Ansi, CollectsUntilTheFinalLetter) {
  mach::PcMachine m;
  testsupport::run_code(m, [&] {
    wexlink::window(1, 1, 80, 24);
    EXPECT_EQ(wexlink::inescape, 0);
    EXPECT_EQ(wexlink::ansiindex, 0);
    const std::string seq = ESC + "[12;3";
    for (std::size_t i = 0; i < seq.size(); ++i) {
      EXPECT_STREQ(wexlink::ansi(static_cast<byte>(seq[i])), "");
      EXPECT_EQ(wexlink::inescape, 1);
      EXPECT_EQ(wexlink::ansiindex, static_cast<short>(i + 1));
      EXPECT_EQ(std::string(wexlink::ansibuf), seq.substr(0, i + 1));
    }
    EXPECT_STREQ(wexlink::ansi('H'), "");
    EXPECT_EQ(wexlink::inescape, 0);
    EXPECT_EQ(wexlink::ansiindex, 0);
    EXPECT_EQ(wexlink::wherex(), 3);
    EXPECT_EQ(wexlink::wherey(), 12);
  });
}

// Outside a sequence every byte but the escape byte comes back as itself.
TEST(Ansi, EveryOtherByteComesBackAsItsOwnText) {
  mach::PcMachine m;
  testsupport::run_code(m, [&] {
    wexlink::window(1, 1, 80, 24);
    for (int c = 1; c < 256; ++c) {
      if (c == 27) continue;
      const char* text = wexlink::ansi(static_cast<byte>(c));
      EXPECT_EQ(std::string(text), std::string(1, static_cast<char>(c))) << "byte " << c;
      EXPECT_EQ(wexlink::ansiindex, 0);
    }
    EXPECT_STREQ(wexlink::ansi(0), "");
  });
}

}  // namespace
