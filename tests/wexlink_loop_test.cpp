// WEXLINK running on the emulated PC: start-up leaves the UART, vectors and
// mask set for the terminal, the loop shows what arrives and sends what is
// typed, and Alt-X puts everything back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "terminal/wexlink.h"
#include "tests/support/program_run.h"

namespace {

using mach::kNsPerMs;
using mach::ns_t;

const std::string kStatus = " WEXLINK v1.0: AltU-upload  AltD-download  AltC-clear screen  AltX-quit";

std::string padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

// A PC with WEXLINK's far end scripted: bytes the board sends at given
// times, keys typed at given times, and what WEXLINK sent on the line.
class WexlinkRun : public testing::Test {
 protected:
  WexlinkRun() {
    m.com1.set_tx_sink([this](std::uint8_t b, const mach::LineFormat& f) {
      sent.push_back(static_cast<char>(b));
      sent_format = f;
    });
  }

  // The board sends text starting at time t, one byte per frame at 9600 8N1.
  void board_sends_at(ns_t t, const std::string& text) {
    mach::LineFormat f;
    for (unsigned char c : text) {
      m.clock.schedule_at(t, [this, c, f] { m.com1.receive(c, f); });
      t += f.frame_time();
    }
  }
  void key_at(ns_t t, const char* name) {
    auto k = mach::key_by_name(name);
    ASSERT_TRUE(k) << name;
    m.clock.schedule_at(t, [this, k] { m.keyboard.push(k->first, k->second); });
  }
  void char_at(ns_t t, char c) {
    auto k = mach::key_for_char(static_cast<std::uint8_t>(c));
    m.clock.schedule_at(t, [this, k] { m.keyboard.push(k.first, k.second); });
  }
  void at(ns_t t, std::function<void()> fn) { m.clock.schedule_at(t, std::move(fn)); }

  mach::RunResult run(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "C:\\WEXLINK.EXE");
    return testsupport::run_capturing(m, wexlink::main, args).result;
  }

  std::string row(int r) const { return m.screen.row_text(r); }
  int cursor_col() const { return m.crtc.cursor_offset() % 80 + 1; }
  int cursor_row() const { return m.crtc.cursor_offset() / 80 + 1; }

  mach::PcMachine m;
  std::string sent;
  mach::LineFormat sent_format;
};

TEST_F(WexlinkRun, StartUpSetsUartVectorsAndMaskForTheTerminal) {
  std::uint32_t old_irq = m.mem.read16(0, 0x0C * 4) | (std::uint32_t(m.mem.read16(0, 0x0C * 4 + 2)) << 16);
  std::uint32_t old_timer = m.mem.read16(0, 0x1C * 4) | (std::uint32_t(m.mem.read16(0, 0x1C * 4 + 2)) << 16);
  bool checked = false;
  at(500 * kNsPerMs, [&] {
    checked = true;
    EXPECT_EQ(m.com1.lcr(), 0x03) << "8 data bits, no parity, 1 stop bit, DLAB clear";
    EXPECT_EQ(m.com1.dll(), 12);
    EXPECT_EQ(m.com1.ier(), 0x01) << "received data only";
    EXPECT_TRUE(m.com1.mcr() & 0x08) << "OUT2 lets the interrupt reach the bus";
    EXPECT_EQ(m.pic.imr() & 0x10, 0) << "line 4 unmasked";
    std::uint32_t irq = m.mem.read16(0, 0x0C * 4) | (std::uint32_t(m.mem.read16(0, 0x0C * 4 + 2)) << 16);
    std::uint32_t timer = m.mem.read16(0, 0x1C * 4) | (std::uint32_t(m.mem.read16(0, 0x1C * 4 + 2)) << 16);
    EXPECT_NE(irq, old_irq);
    EXPECT_NE(timer, old_timer);
    EXPECT_TRUE(m.has_handler(irq));
    EXPECT_TRUE(m.has_handler(timer));
    EXPECT_EQ(row(25), padded(kStatus));
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(m.screen.attr(c, 25), 0x70) << "column " << c;
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(cursor_row(), 1);
  });
  key_at(600 * kNsPerMs, "alt-x");
  EXPECT_EQ(run().code, 0);
  EXPECT_TRUE(checked);
}

TEST_F(WexlinkRun, AltXRestoresEverythingAndClearsRow25) {
  // A UART state of someone else's: 7E2 at 2400 bit/s, DTR and RTS on.
  m.io.out8(0x3FB, 0x80);
  m.io.out8(0x3F8, 48);
  m.io.out8(0x3F9, 0);
  m.io.out8(0x3FB, 0x1E);
  m.io.out8(0x3FC, 0x03);
  std::uint8_t imr = m.pic.imr();
  std::vector<std::uint8_t> vectors(1024);
  for (int i = 0; i < 1024; ++i) vectors[i] = m.mem.read8(static_cast<std::uint32_t>(i));

  board_sends_at(100 * kNsPerMs, "kept text");
  key_at(400 * kNsPerMs, "alt-x");
  EXPECT_EQ(run().code, 0);

  for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.mem.read8(static_cast<std::uint32_t>(i)), vectors[i]) << "byte " << i;
  EXPECT_EQ(m.pic.imr(), imr);
  EXPECT_EQ(m.com1.lcr(), 0x1E);
  EXPECT_EQ(m.com1.dll(), 48);
  EXPECT_EQ(m.com1.dlm(), 0);
  EXPECT_EQ(m.com1.mcr(), 0x03);
  EXPECT_EQ(m.com1.ier(), 0);
  EXPECT_EQ(row(25), std::string(80, ' '));
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(m.screen.attr(c, 25), 0x07) << "column " << c;
  EXPECT_EQ(cursor_col(), 1);
  EXPECT_EQ(cursor_row(), 25);
  EXPECT_EQ(row(1).substr(0, 9), "kept text");
}

TEST_F(WexlinkRun, ExitLeavesAMaskBitClearThatWasClearAtStartUp) {
  m.io.out8(0x21, static_cast<std::uint8_t>(m.pic.imr() & ~0x10));
  key_at(300 * kNsPerMs, "alt-x");
  EXPECT_EQ(run().code, 0);
  EXPECT_EQ(m.pic.imr() & 0x10, 0);
}

TEST_F(WexlinkRun, OtherPortAndLineFromTheOptions) {
  m.com2.set_tx_sink([this](std::uint8_t b, const mach::LineFormat&) { sent.push_back(static_cast<char>(b)); });
  std::uint8_t imr = m.pic.imr();
  bool checked = false;
  at(300 * kNsPerMs, [&] {
    checked = true;
    EXPECT_EQ(m.com2.ier(), 0x01);
    EXPECT_EQ(m.com2.dll(), 2);
    EXPECT_EQ(m.pic.imr() & 0x08, 0) << "line 3 unmasked";
    EXPECT_EQ(m.com1.ier(), 0) << "COM1 untouched";
  });
  char_at(350 * kNsPerMs, 'z');
  key_at(500 * kNsPerMs, "alt-x");
  EXPECT_EQ(run({"/A2F8", "/I3", "/B57600"}).code, 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(sent, "z");
  EXPECT_EQ(m.pic.imr(), imr);
}

TEST_F(WexlinkRun, KeysGoToTheBoardUnechoedAndExtendedKeysDoNothing) {
  ns_t t = 200 * kNsPerMs;
  for (char c : std::string("a%Z")) char_at(t += 20 * kNsPerMs, c);
  for (const char* k : {"enter", "backspace", "esc", "tab", "ctrl-c", "f1", "up", "left", "alt-a", "del", "f10"})
    key_at(t += 20 * kNsPerMs, k);
  key_at(t + 20 * kNsPerMs, "alt-x");
  EXPECT_EQ(run().code, 0);
  EXPECT_EQ(sent, std::string("a%Z\r\b\x1b\t\x03", 8));
  EXPECT_EQ(sent_format, mach::LineFormat{});
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << "nothing typed is drawn, row " << r;
}

TEST_F(WexlinkRun, ReceivedControlBytesAndPercentSigns) {
  // CR back to column 1, LF down in the same column, bell drawn as nothing,
  // tab and other control bytes as glyphs, '%' as itself.
  board_sends_at(100 * kNsPerMs, "abcdef\rXY\nZ\a\t%s%d%n%\x01");
  key_at(800 * kNsPerMs, "alt-x");
  EXPECT_EQ(run().code, 0);
  EXPECT_EQ(row(1).substr(0, 6), "XYcdef");
  EXPECT_EQ(row(2).substr(0, 12), std::string("  Z\t%s%d%n%\x01", 12));
  EXPECT_EQ(m.bells(), 1);
}

TEST_F(WexlinkRun, ScrollingKeepsTheStatusLineAndAltCClearsTheTerminalWindow) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  board_sends_at(100 * kNsPerMs, text);
  std::string after_scroll;
  ns_t done = 100 * kNsPerMs + static_cast<ns_t>(text.size() + 10) * mach::LineFormat{}.frame_time();
  at(done, [&] {
    after_scroll = m.screen.text();
    EXPECT_EQ(row(23).substr(0, 7), "line 30");
    EXPECT_EQ(row(1).substr(0, 7), "line 8 ");
    EXPECT_EQ(row(25), padded(kStatus));
  });
  key_at(done + 50 * kNsPerMs, "alt-c");
  bool cleared = false;
  at(done + 100 * kNsPerMs, [&] {
    cleared = true;
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << "row " << r;
    EXPECT_EQ(row(25), padded(kStatus));
    EXPECT_EQ(cursor_col(), 1);
    EXPECT_EQ(cursor_row(), 1);
  });
  board_sends_at(done + 150 * kNsPerMs, "top");
  key_at(done + 300 * kNsPerMs, "alt-x");
  EXPECT_EQ(run().code, 0);
  EXPECT_FALSE(after_scroll.empty());
  EXPECT_TRUE(cleared);
  EXPECT_EQ(row(1).substr(0, 3), "top");
}

}  // namespace
