#include "tests/support/screen_pattern.h"

#include <cstdio>

namespace testsupport {

namespace {

std::string describe_cell(int col, int row, int ch, int attr, int want_ch, int want_attr) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "cell %d,%d holds char 0x%02X attr 0x%02X, expected char 0x%02X attr 0x%02X", col, row,
                ch, attr, want_ch, want_attr);
  return buf;
}

}  // namespace

void fill_pattern(mach::PcMachine& m) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      auto off = static_cast<std::uint16_t>(((row - 1) * 80 + col - 1) * 2);
      m.mem.write8(0xB800, off, pattern_ch(row));
      m.mem.write8(0xB800, static_cast<std::uint16_t>(off + 1), kPatternAttr);
    }
  }
}

testing::AssertionResult pattern_kept_outside(const mach::PcMachine& m, Rect r) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (r.contains(col, row)) continue;
      if (m.screen.ch(col, row) != pattern_ch(row) || m.screen.attr(col, row) != kPatternAttr) {
        return testing::AssertionFailure() << "outside the window: "
                                           << describe_cell(col, row, m.screen.ch(col, row), m.screen.attr(col, row),
                                                            pattern_ch(row), kPatternAttr);
      }
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult screen_has(const mach::PcMachine& m, const Span& span) {
  for (std::size_t i = 0; i < span.text.size(); ++i) {
    int col = span.col + static_cast<int>(i);
    auto want = static_cast<std::uint8_t>(span.text[i]);
    if (m.screen.ch(col, span.row) != want || m.screen.attr(col, span.row) != span.attr) {
      return testing::AssertionFailure() << describe_cell(col, span.row, m.screen.ch(col, span.row),
                                                          m.screen.attr(col, span.row), want, span.attr);
    }
  }
  return testing::AssertionSuccess();
}

ScreenModel::ScreenModel() {
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) cells_[index(col, row)] = {pattern_ch(row), kPatternAttr};
}

void ScreenModel::blank(Rect r, std::uint8_t attr) {
  for (int row = r.top; row <= r.bottom; ++row)
    for (int col = r.left; col <= r.right; ++col) cells_.at(index(col, row)) = {' ', attr};
}

void ScreenModel::put(const Span& span) {
  for (std::size_t i = 0; i < span.text.size(); ++i) {
    cells_.at(index(span.col + static_cast<int>(i), span.row)) = {static_cast<std::uint8_t>(span.text[i]),
                                                                  static_cast<std::uint8_t>(span.attr)};
  }
}

testing::AssertionResult screen_is(const mach::PcMachine& m, const ScreenModel& model) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (m.screen.ch(col, row) != model.ch(col, row) || m.screen.attr(col, row) != model.attr(col, row)) {
        return testing::AssertionFailure() << describe_cell(col, row, m.screen.ch(col, row), m.screen.attr(col, row),
                                                            model.ch(col, row), model.attr(col, row));
      }
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace testsupport
