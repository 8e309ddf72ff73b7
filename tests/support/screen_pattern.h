// A recognisable screen for console tests: every row filled with its own
// letter ('a' on row 1 .. 'y' on row 25) in attribute 0x02, so that a
// scroll, a clear or a stray write shows which cells moved or changed.
// Also a model of the whole screen to compare the display with, and a way to
// run a piece of program code inside the emulated PC.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "machine/pc/pc_machine.h"

namespace testsupport {

constexpr std::uint8_t kPatternAttr = 0x02;
inline std::uint8_t pattern_ch(int row) { return static_cast<std::uint8_t>('a' + row - 1); }

// Screen rectangle, 1-based and inclusive, as the console's window takes it.
struct Rect {
  int left, top, right, bottom;
  bool contains(int col, int row) const { return col >= left && col <= right && row >= top && row <= bottom; }
};

// Expected cells from (col, row) on: text[i] at col + i, all in attr.
struct Span {
  int col, row;
  std::string text;
  int attr;
};

// Fills the display memory with the pattern (directly, not through the console).
void fill_pattern(mach::PcMachine& m);
// Every cell outside r still holds the pattern.
testing::AssertionResult pattern_kept_outside(const mach::PcMachine& m, Rect r);
// The screen holds span's cells.
testing::AssertionResult screen_has(const mach::PcMachine& m, const Span& span);

// What every cell of the 80x25 screen should hold.
class ScreenModel {
 public:
  // Starts as the pattern.
  ScreenModel();
  // Blanks r in attr, as a clear does.
  void blank(Rect r, std::uint8_t attr);
  // Puts span's cells (they must lie on the screen).
  void put(const Span& span);
  std::uint8_t ch(int col, int row) const { return cells_.at(index(col, row)).first; }
  std::uint8_t attr(int col, int row) const { return cells_.at(index(col, row)).second; }

 private:
  static std::size_t index(int col, int row) { return static_cast<std::size_t>((row - 1) * 80 + (col - 1)); }
  std::array<std::pair<std::uint8_t, std::uint8_t>, 80 * 25> cells_;
};

// The display holds exactly what model says, cell for cell; a failure names
// the first cell that differs.
testing::AssertionResult screen_is(const mach::PcMachine& m, const ScreenModel& model);

}  // namespace testsupport
