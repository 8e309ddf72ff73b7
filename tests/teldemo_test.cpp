// TELDEMO on the emulated Tellurin board: its service call wrappers against
// a recording stand-in of the board I/O service, and whole runs with TELSVC
// resident, a scripted keyboard and a peer on serial port 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "boardservice/telsvc.h"
#include "example/demo.h"
#include "example/services.h"
#include "example/teldemo.h"
#include "machine/tellurin/tellurin_machine.h"
#include "tests/support/program_run.h"

namespace {

using mach::IoAccess;
using mach::kNsPerMs;
using mach::LineFormat;
using mach::Regs;
using mach::TellurinMachine;

const char kBanner[] = "TELDEMO.EXE Example QuickBasic program for Amberlane Tellurin\r\n";
const char kEchoPrompt[] = "Type some keys to send over COM2.  Press '!' to quit...\r\n";
const char kStrike[] = "Strike a key to continue...\r\n";
// Stand-in handlers live in the ROM area, where no program's
// release of its memory takes them away.
constexpr std::uint16_t kStandInSeg = 0xF800;

mach::TellurinOptions board_options(std::uint16_t ident = 0x44FD, bool fails = false) {
  mach::TellurinOptions o;
  o.ident = ident;
  o.ident_fails = fails;
  o.time_limit = 60 * mach::kNsPerSec;
  return o;
}

// ---------------------------------------------------------------------------
// The wrappers against a stand-in service that records what it was called
// with and answers as told.

struct Answer {
  std::uint16_t ax = 0;
  bool carry = false;
};

class Wrappers : public testing::Test {
 protected:
  void SetUp() override {
    m.mem.set_vector(0xF4, m.add_handler(
                               kStandInSeg,
                               [this](Regs& r) {
                                 calls.push_back(r);
                                 r.ax = answer.ax;
                                 r.set_carry(answer.carry);
                               },
                               "stand-in board service"));
  }
  // Runs fn as program code inside the machine.
  void run(const std::function<void()>& fn) {
    m.run_program(
        [&](int, char**) {
          fn();
          return 0;
        },
        {"C:\\PROBE.EXE"});
  }
  const Regs& only_call() {
    EXPECT_EQ(calls.size(), 1u);
    return calls.back();
  }

  TellurinMachine m{board_options()};
  std::vector<Regs> calls;
  Answer answer;
};

struct BlockCase {
  const char* what;
  std::function<void()> call;
  std::uint16_t ax, bx, cx, dx;
};

class WrapperBlocks : public Wrappers, public testing::WithParamInterface<BlockCase> {};

TEST_P(WrapperBlocks, IssueTheServiceWithTheirRegistersAndTheRestZero) {
  const BlockCase& c = GetParam();
  run(c.call);
  const Regs& r = only_call();
  EXPECT_EQ(r.ax, c.ax);
  EXPECT_EQ(r.bx, c.bx);
  EXPECT_EQ(r.cx, c.cx);
  EXPECT_EQ(r.dx, c.dx);
  EXPECT_EQ(r.bp, 0);
  EXPECT_EQ(r.si, 0);
  EXPECT_EQ(r.di, 0);
  EXPECT_FALSE(r.flags & mach::FLAG_CF) << "the flags word goes in as 0";
}

short s(int v) { return static_cast<short>(v); }

INSTANTIATE_TEST_SUITE_P(
    Table, WrapperBlocks,
    testing::Values(BlockCase{"ReadPortWord", [] { teldemo::ReadPortWord(s(0xFF12)); }, 0, 0, 0, 0xFF12},
                    BlockCase{"WritePortWord", [] { teldemo::WritePortWord(s(0xFF74), s(0xEFFF)); }, 0xEFFF, 1, 0,
                              0xFF74},
                    BlockCase{"SerialStatus",
                              [] {
                                short st = 0;
                                teldemo::SerialStatus(s(0xFF10), st);
                              },
                              0, 3, 0, 0xFF10},
                    BlockCase{"SerialReceive",
                              [] {
                                short b = 0;
                                teldemo::SerialReceive(s(0xFF10), b);
                              },
                              0, 4, 0, 0xFF10},
                    BlockCase{"SerialSend", [] { teldemo::SerialSend(s(0xFF10), s(0x61)); }, 0x61, 5, 0, 0xFF10},
                    BlockCase{"SerialOpen", [] { teldemo::SerialOpen(s(0xFF10), s(17), s(260), s(0x0100)); }, 260, 6,
                              0x0111, 0xFF10},
                    BlockCase{"SerialClose", [] { teldemo::SerialClose(s(0xFF10), s(17)); }, 0, 7, 0x0011, 0xFF10},
                    BlockCase{"AdcReady", [] { teldemo::AdcReady(); }, 0, 0, 0, 0xFF7A},
                    BlockCase{"AdcRead", [] { teldemo::AdcRead(); }, 0, 0, 0, 0x0E00}),
    [](const testing::TestParamInfo<BlockCase>& i) { return i.param.what; });

TEST_F(Wrappers, EachCallStartsFromClearedBlocks) {
  // A wrapper that set AX and CX before must not leave them for the next.
  run([] {
    teldemo::SerialOpen(s(0xFF10), s(17), s(260), s(0x0100));
    teldemo::SerialOpen(s(0xFF10), s(17), s(1), s(0));
    teldemo::SerialClose(s(0xFF10), s(17));
  });
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].ax, 1);
  EXPECT_EQ(calls[1].cx, 0x0011);
  EXPECT_EQ(calls[2].ax, 0);
  EXPECT_EQ(calls[2].cx, 0x0011);
}

TEST_F(Wrappers, SerialReceiveLeavesTheByteAloneWhenNothingWaits) {
  short rx = 1234, got = 99;
  answer = Answer{0x5A5A, true};
  run([&] { got = teldemo::SerialReceive(s(0xFF10), rx); });
  EXPECT_EQ(got, 0);
  EXPECT_EQ(rx, 1234);
}

TEST_F(Wrappers, SerialReceiveGivesTheLowByteOnly) {
  short rx = -7, got = 99;
  answer = Answer{0x12C1, false};
  run([&] { got = teldemo::SerialReceive(s(0xFF10), rx); });
  EXPECT_EQ(got, -1);
  EXPECT_EQ(rx, 0xC1);
}

TEST_F(Wrappers, SerialStatusGivesTheWholeWordOrKeepsIt) {
  short st = 0, got = 0;
  answer = Answer{0x1240, false};
  run([&] { got = teldemo::SerialStatus(s(0xFF10), st); });
  EXPECT_EQ(got, -1);
  EXPECT_EQ(static_cast<std::uint16_t>(st), 0x1240);

  answer = Answer{0x0040, true};
  run([&] { got = teldemo::SerialStatus(s(0xFF80), st); });
  EXPECT_EQ(got, 0);
  EXPECT_EQ(static_cast<std::uint16_t>(st), 0x1240);
}

TEST_F(Wrappers, FlagResultsAreMinusOneAndZero) {
  short results[6];
  answer = Answer{0, false};
  run([&] {
    results[0] = teldemo::SerialSend(s(0xFF10), s(0x41));
    results[1] = teldemo::SerialOpen(s(0xFF10), s(17), s(260), s(0x0100));
    results[2] = teldemo::SerialClose(s(0xFF10), s(17));
  });
  answer = Answer{0, true};
  run([&] {
    results[3] = teldemo::SerialSend(s(0xFF10), s(0x41));
    results[4] = teldemo::SerialOpen(s(0xFF10), s(17), s(260), s(0x0100));
    results[5] = teldemo::SerialClose(s(0xFF10), s(17));
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i], -1) << i;
  for (int i = 3; i < 6; ++i) EXPECT_EQ(results[i], 0) << i;
}

TEST_F(Wrappers, ReadPortWordReturnsTheWordWhateverTheCarry) {
  short got = 0;
  answer = Answer{0xBEEF, true};
  run([&] { got = teldemo::ReadPortWord(s(0xFF70)); });
  EXPECT_EQ(static_cast<std::uint16_t>(got), 0xBEEF);
}

TEST_F(Wrappers, AdcReadyFollowsTheBusyLineOnBitTwo) {
  short ready = 99, busy = 99;
  answer = Answer{0xFFFB, false};
  run([&] { ready = teldemo::AdcReady(); });
  answer = Answer{0x0004, false};
  run([&] { busy = teldemo::AdcReady(); });
  EXPECT_EQ(ready, -1);
  EXPECT_EQ(busy, 0);
}

TEST_F(Wrappers, AdcStartWritesOneControlByteDirectly) {
  m.io.set_logging(true);
  run([] {
    teldemo::AdcStart(s(3), s(0));
    teldemo::AdcStart(s(0), s(0));
    teldemo::AdcStart(s(7), s(0));
  });
  std::vector<IoAccess> want{
      {IoAccess::Out8, 0x0E00, 0x43}, {IoAccess::Out8, 0x0E00, 0x40}, {IoAccess::Out8, 0x0E00, 0x47}};
  EXPECT_EQ(m.io.log(), want);
  EXPECT_TRUE(calls.empty()) << "the start is no service call";
}

// ---------------------------------------------------------------------------
// Whole runs: TELSVC resident, then TELDEMO, in one board.

class Demo : public testing::Test {
 protected:
  explicit Demo(mach::TellurinOptions o = board_options()) : m(o) {
    m.serial1.set_tx_sink([this](std::uint8_t b, const LineFormat& f) {
      sent.push_back(b);
      formats.push_back(f);
      if (echo) m.clock.schedule_in(f.frame_time(), [this, b, f] { m.serial1.receive(b, f); });
    });
    m.console_listener = [this](std::uint8_t c) {
      line += static_cast<char>(c);
      if (c == '\n') {
        if (on_line) on_line(line);
        line.clear();
      }
    };
    // Inputs from the table of volts: channel n reads these counts.
    const std::uint16_t counts[8] = {0, 1, 100, 2048, 820, 4095, 0xFFFF, 409};
    for (int ch = 0; ch < 8; ++ch) m.adc.set_input_counts(ch, counts[ch]);
  }

  void start_telsvc() {
    auto p = testsupport::run_capturing(m, telsvc::main, {"C:\\TELSVC.EXE"});
    ASSERT_TRUE(p.result.resident) << p.out;
  }
  // Runs TELDEMO, then lets the line carry what is still being shifted out.
  mach::RunResult run_teldemo() {
    mach::RunResult r = m.run_program(teldemo::main, {"C:\\TELDEMO.EXE"});
    m.clock.advance(10 * kNsPerMs);
    return r;
  }

  void key_at(mach::ns_t t, std::uint8_t ch, std::uint8_t scan) {
    m.clock.schedule_at(t, [this, ch, scan] { m.keyboard.push(ch, scan); });
  }
  void type_at(mach::ns_t t, char c) {
    auto k = mach::key_for_char(static_cast<std::uint8_t>(c));
    key_at(t, k.first, k.second);
  }
  // Types text, one key every 10 ms from t.
  void type_from(mach::ns_t t, const std::string& text) {
    for (char c : text) {
      type_at(t, c);
      t += 10 * kNsPerMs;
    }
  }
  void peer_sends_at(mach::ns_t t, const std::string& bytes) {
    for (char c : bytes) {
      m.clock.schedule_at(t, [this, c] { m.serial1.receive(static_cast<std::uint8_t>(c), m.serial1.format()); });
      t += 2 * kNsPerMs;
    }
  }
  // Strikes a key once the converter line of this channel has been written (the nth time).
  void strike_after_channel(int ch, int nth = 1) {
    std::string start = "ADC ch  " + std::to_string(ch) + " ";
    auto seen = std::make_shared<int>(0);
    on_line = [this, start, nth, seen](const std::string& l) {
      if (l.compare(0, start.size(), start) == 0 && ++*seen == nth) m.keyboard.push('x', 0x2D);
    };
  }
  std::vector<std::string> console_lines() const {
    std::vector<std::string> out;
    std::string cur;
    for (char c : m.console()) {
      cur += c;
      if (c == '\n') {
        out.push_back(cur);
        cur.clear();
      }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
  }

  TellurinMachine m;
  bool echo = true;
  std::vector<std::uint8_t> sent;
  std::vector<LineFormat> formats;
  std::string line;
  std::function<void(const std::string&)> on_line;
};

TEST_F(Demo, ScriptedRunWritesExactlyThisConsole) {
  start_telsvc();
  m.pio.out16(mach::Am186Pio::PDIR0, 0xFFFF);
  type_from(10 * kNsPerMs, "abc!");
  strike_after_channel(5);
  mach::RunResult r = run_teldemo();
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.resident);
  std::string want = std::string(kBanner) + kEchoPrompt + "abc" + kStrike +
                     "ADC ch  0  =  0  V, hex = 0\r\n"
                     "ADC ch  1  =  .0012207  V, hex = 1\r\n"
                     "ADC ch  2  =  .12207  V, hex = 64\r\n"
                     "ADC ch  3  =  2.499994  V, hex = 800\r\n"
                     "ADC ch  4  =  1.000974  V, hex = 334\r\n"
                     "ADC ch  5  =  4.998766  V, hex = FFF\r\n"
                     "PIOMODE0 = 1000\r\n"
                     "PDIR0 = EFFF\r\n"
                     "PDATA0 = EFFF\r\n";
  EXPECT_EQ(m.console(), want);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{'a', 'b', 'c', '!'}));
}

TEST_F(Demo, KeysGoOutEachAfterAReadyStatusWordWithNoLocalEcho) {
  echo = false;
  start_telsvc();
  m.io.set_logging(true);
  type_from(10 * kNsPerMs, "abc!");
  strike_after_channel(0);
  run_teldemo();
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x61, 0x62, 0x63, 0x21}));
  for (const LineFormat& f : formats) {
    EXPECT_NEAR(f.bits_per_second, 40e6 / (16 * 260), 1.0) << "divisor 260 at the 40 MHz clock";
    EXPECT_EQ(f.data_bits, 8);
    EXPECT_EQ(f.parity, 'N');
  }
  // Before every write to the transmit register the service read a status
  // word with the transmitter-ready bit set, after the previous write.
  int sends = 0;
  bool ready_seen = false;
  for (const IoAccess& a : m.io.log()) {
    if (a.kind == IoAccess::In16 && a.port == 0xFF12 && (a.value & 0x0040)) ready_seen = true;
    if (a.kind == IoAccess::Out16 && a.port == 0xFF14) {
      EXPECT_TRUE(ready_seen) << "send " << sends;
      ready_seen = false;
      ++sends;
    }
  }
  EXPECT_EQ(sends, 4);
  EXPECT_EQ(m.console(), std::string(kBanner) + kEchoPrompt + kStrike + "ADC ch  0  =  0  V, hex = 0\r\n" +
                             "PIOMODE0 = 1000\r\nPDIR0 = EC0F\r\nPDATA0 = EFFF\r\n");
}

TEST_F(Demo, FunctionKeySendsTheByteZero) {
  echo = false;
  start_telsvc();
  auto f1 = mach::key_by_name("f1");
  ASSERT_TRUE(f1);
  key_at(10 * kNsPerMs, f1->first, f1->second);
  type_at(20 * kNsPerMs, '!');
  strike_after_channel(0);
  run_teldemo();
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x00, '!'}));
}

TEST_F(Demo, ReceivedBytesAreWrittenAsTheyCameExceptFF) {
  echo = false;
  start_telsvc();
  peer_sends_at(10 * kNsPerMs, std::string("A\rB\xFF"
                                           "C\n",
                                           6));
  type_at(100 * kNsPerMs, '!');
  strike_after_channel(0);
  run_teldemo();
  std::vector<std::string> lines = console_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "A\rBC\n") << "0x0D alone with no 0x0A added, 0xFF skipped";
  EXPECT_EQ(m.console().find('\xFF'), std::string::npos);
}

TEST_F(Demo, ConverterStageStopsOnAKeyAfterChannelFive) {
  start_telsvc();
  m.io.set_logging(true);
  type_at(10 * kNsPerMs, '!');
  strike_after_channel(5);
  run_teldemo();
  std::vector<std::string> lines = console_lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[8], "ADC ch  5  =  4.998766  V, hex = FFF\r\n");
  EXPECT_EQ(lines[9].substr(0, 11), "PIOMODE0 = ");
  EXPECT_FALSE(m.keyboard.available()) << "the key that ended the stage was taken";
  // One start per line, 0x40 + channel, and two result reads per line.
  std::vector<std::uint16_t> starts;
  int result_reads = 0;
  for (const IoAccess& a : m.io.log()) {
    if (a.kind == IoAccess::Out8 && a.port == 0x0E00) starts.push_back(a.value);
    if (a.kind == IoAccess::In16 && a.port == 0x0E00) ++result_reads;
  }
  EXPECT_EQ(starts, (std::vector<std::uint16_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45}));
  EXPECT_EQ(result_reads, 12);
}

TEST_F(Demo, PauseRunsAfterChannelSevenOnly) {
  teldemo::delaypasses = 0;  // program globals start at zero in a fresh process
  start_telsvc();
  type_at(10 * kNsPerMs, '!');
  std::vector<std::pair<std::string, long>> seen;
  int cycles = 0;
  on_line = [&](const std::string& l) {
    if (l.compare(0, 6, "ADC ch") != 0) return;
    seen.emplace_back(l.substr(0, 10), teldemo::delaypasses);
    if (l.compare(0, 10, "ADC ch  2 ") == 0 && ++cycles == 2) m.keyboard.push('x', 0x2D);
  };
  run_teldemo();
  ASSERT_EQ(seen.size(), 11u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i].second, 0) << seen[i].first;
  for (int i = 8; i < 11; ++i) EXPECT_EQ(seen[i].second, 20001) << seen[i].first;
  EXPECT_EQ(seen[7].first, "ADC ch  7 ");
  EXPECT_EQ(seen[8].first, "ADC ch  0 ");
  EXPECT_EQ(teldemo::delaypasses, 20001) << "one pause of 20,001 passes in two cycles cut short";
  std::vector<std::string> lines = console_lines();
  EXPECT_EQ(lines[9], "ADC ch  6  = -.0012207  V, hex = FFFF\r\n");
  EXPECT_EQ(lines[10], "ADC ch  7  =  .4992663  V, hex = 199\r\n");
}

TEST_F(Demo, ReadingsFollowTheConverterInputs) {
  start_telsvc();
  m.adc.set_input_volts(0, 1.5);
  m.adc.set_input_volts(1, 4.998);
  m.adc.set_input_volts(2, 0.0);
  type_at(10 * kNsPerMs, '!');
  strike_after_channel(2);
  run_teldemo();
  std::vector<std::string> lines = console_lines();
  ASSERT_GE(lines.size(), 6u);
  // 1.5 V is 1229 counts (0x4CD), 4.998 V 4094 counts (0xFFE).
  EXPECT_EQ(lines[3], "ADC ch  0  =  1.50024  V, hex = 4CD\r\n");
  EXPECT_EQ(lines[4], "ADC ch  1  =  4.997546  V, hex = FFE\r\n");
  EXPECT_EQ(lines[5], "ADC ch  2  =  0  V, hex = 0\r\n");
}

TEST_F(Demo, PioStageShowsAndWritesTheChangedValues) {
  start_telsvc();
  // PIO data 0 reads 0x1000: line 12's latch set, every other pin low.
  m.pio.out16(mach::Am186Pio::PDIR0, 0xFFFF);
  m.pio.out16(mach::Am186Pio::PDATA0, 0x1000);
  for (int line = 0; line < 16; ++line) m.pio.set_pin_input(line, line == 12);
  type_at(10 * kNsPerMs, '!');
  strike_after_channel(0);
  run_teldemo();
  std::vector<std::string> lines = console_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "PIOMODE0 = 1000\r\n");
  EXPECT_EQ(lines[5], "PDIR0 = EFFF\r\n");
  EXPECT_EQ(lines[6], "PDATA0 = 0\r\n");
  EXPECT_EQ(m.pio.mode(0), 0x1000);
  EXPECT_EQ(m.pio.dir(0), 0xEFFF);
  EXPECT_EQ(m.pio.latch(0), 0x0000);
  EXPECT_TRUE(m.pio.is_output(12));
  EXPECT_FALSE(m.pio.pin_level(12)) << "line 12 drives low";
}

TEST_F(Demo, PortIsClosedAfterTheEchoStage) {
  start_telsvc();
  type_at(10 * kNsPerMs, '!');
  strike_after_channel(0);
  std::uint32_t bios11 = m.mem.vector(0x11);
  run_teldemo();
  EXPECT_EQ(m.serial1.control(), 0) << "receiver and transmitter off";
  EXPECT_EQ(m.mem.vector(0x11), bios11) << "the equipment-list vector is given back";
}

// A service that refuses open serial port and passes everything else on to TELSVC.
TEST_F(Demo, FailedOpenIsReportedAndTheStageStillRuns) {
  start_telsvc();
  std::uint32_t telsvc_vector = m.mem.vector(0xF4);
  int closes = 0;
  m.mem.set_vector(0xF4, m.add_handler(
                             kStandInSeg,
                             [&](Regs& r) {
                               if (r.bx == 6) {
                                 r.set_carry(true);
                                 return;
                               }
                               if (r.bx == 7) ++closes;
                               m.call_far_interrupt(telsvc_vector, r, 0xF4);
                             },
                             "refusing board service"));
  type_at(10 * kNsPerMs, '!');
  strike_after_channel(0);
  mach::RunResult r = run_teldemo();
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> lines = console_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Error: could not open COM2\r\n");
  EXPECT_EQ(lines[2], kStrike) << "'!' ended the echo stage";
  EXPECT_EQ(closes, 1) << "the close is made even after a failed open";
}

TEST_F(Demo, BoardCheckComesBeforeAnyPortOrServiceCall) {
  start_telsvc();
  m.io.set_logging(true);
  std::uint32_t telsvc_vector = m.mem.vector(0xF4);
  std::uint32_t bios15 = m.mem.vector(0x15);
  int service_calls = 0;
  long accesses_at_check = -1;
  int calls_at_check = -1;
  m.mem.set_vector(0xF4, m.add_handler(
                             kStandInSeg,
                             [&](Regs& r) {
                               ++service_calls;
                               m.call_far_interrupt(telsvc_vector, r, 0xF4);
                             },
                             "counting board service"));
  m.mem.set_vector(0x15, m.add_handler(
                             kStandInSeg,
                             [&](Regs& r) {
                               accesses_at_check = static_cast<long>(m.io.log().size());
                               calls_at_check = service_calls;
                               m.call_far_interrupt(bios15, r, 0x15);
                             },
                             "watching configuration service"));
  type_at(10 * kNsPerMs, '!');
  strike_after_channel(0);
  run_teldemo();
  EXPECT_EQ(accesses_at_check, 0);
  EXPECT_EQ(calls_at_check, 0);
  EXPECT_GT(service_calls, 0);
}

struct RefusalCase {
  const char* what;
  std::uint16_t ident;
  bool fails;
};

class BoardRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(BoardRefusal, BannerAndRefusalOnlyExitZeroNothingTouched) {
  TellurinMachine m(board_options(GetParam().ident, GetParam().fails));
  int service_calls = 0;
  m.mem.set_vector(0xF4, m.add_handler(
                             kStandInSeg, [&](Regs&) { ++service_calls; }, "counting board service"));
  m.io.set_logging(true);
  m.keyboard.push('!', 0x02);
  mach::RunResult r = m.run_program(teldemo::main, {"C:\\TELDEMO.EXE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(m.console(), std::string(kBanner) + "This program runs only on the Amberlane Tellurin\r\n");
  EXPECT_TRUE(m.io.log().empty());
  EXPECT_EQ(service_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BoardRefusal,
                         testing::Values(RefusalCase{"wexmoor", 0x43FD, false}, RefusalCase{"call_fails", 0x44FD, true},
                                         RefusalCase{"other_model", 0x44FC, false},
                                         RefusalCase{"other_submodel", 0x45FD, false},
                                         RefusalCase{"pc", 0x00FC, false}),
                         [](const testing::TestParamInfo<RefusalCase>& i) { return i.param.what; });

TEST(DemoWithoutService, SaysSoAndEndsWithoutCallingThroughTheEmptyVector) {
  TellurinMachine m(board_options());
  ASSERT_EQ(m.mem.vector(0xF4), 0u);
  m.io.set_logging(true);
  mach::RunResult r = m.run_program(teldemo::main, {"C:\\TELDEMO.EXE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(m.console(), std::string(kBanner) + "Error: TELSVC is not resident\r\n");
  EXPECT_TRUE(m.io.log().empty());
}

TEST_F(Demo, RunsAgainInTheSameBoard) {
  start_telsvc();
  type_at(10 * kNsPerMs, '!');
  strike_after_channel(0);
  EXPECT_EQ(run_teldemo().code, 0);
  m.clear_console();
  type_at(m.clock.now() + 10 * kNsPerMs, '!');
  strike_after_channel(0);
  EXPECT_EQ(run_teldemo().code, 0);
  EXPECT_EQ(console_lines().size(), 7u);
}

}  // namespace
