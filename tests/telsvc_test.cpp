// TELSVC on the emulated Tellurin board: the program runs and goes resident,
// then the tests act as its callers, issuing software interrupt 0xF4 with
// register blocks, software INT 11h, and bytes arriving on serial port 1
// through the real interrupt path.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "boardservice/svcdata.h"
#include "boardservice/telsvc.h"
#include "machine/cpu/cpu.h"
#include "machine/core/iobus.h"
#include "machine/core/serial.h"
#include "machine/tellurin/tellurin_machine.h"
#include "tests/support/program_run.h"

namespace {

using mach::IoAccess;
using mach::Regs;

constexpr std::uint16_t kSp1Ct = 0xFF10, kSp1Sts = 0xFF12, kSp1Td = 0xFF14, kSp1Rd = 0xFF16, kSp1Baud = 0xFF18;
constexpr std::uint16_t kEoi = 0xFF22, kSp1Con = 0xFF42, kPioMode1 = 0xFF76, kPDir1 = 0xFF78, kSp0Ct = 0xFF80;
constexpr std::uint16_t kEquipment = 0x0400;  // what the board's BIOS INT 11h answers
constexpr std::uint16_t kResidentParagraphs = telsvc::RESIDENT_PARAGRAPHS;

const char kBanner[] = "TELSVC v1.01 for Tellurin, Copyright (c) 1997 Amberlane\n";
const char kBoardError[] = "Error:  this program is for the Amberlane Tellurin only.\n";

IoAccess in16(std::uint16_t port, std::uint16_t v) { return {IoAccess::In16, port, v}; }
IoAccess out16(std::uint16_t port, std::uint16_t v) { return {IoAccess::Out16, port, v}; }

std::string describe(const std::vector<IoAccess>& log) {
  std::string s;
  for (const auto& a : log) s += mach::to_string(a) + " ";
  return s.empty() ? "(none)" : s;
}

// A register block with every register distinct, so that a changed one shows.
Regs block(std::uint16_t bx, std::uint16_t dx = 0, std::uint16_t ax = 0, std::uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.si = 0x5151;
  r.di = 0xD1D1;
  r.bp = 0xB0B0;
  r.ds = 0x1234;
  r.es = 0x5678;
  return r;
}

void expect_same_registers(const Regs& got, const Regs& want) {
  EXPECT_EQ(got.ax, want.ax);
  EXPECT_EQ(got.bx, want.bx);
  EXPECT_EQ(got.cx, want.cx);
  EXPECT_EQ(got.dx, want.dx);
  EXPECT_EQ(got.si, want.si);
  EXPECT_EQ(got.di, want.di);
  EXPECT_EQ(got.bp, want.bp);
  EXPECT_EQ(got.ds, want.ds);
  EXPECT_EQ(got.es, want.es);
}

// A Tellurin board with TELSVC resident on it; the test is its caller.
class Telsvc : public testing::Test {
 protected:
  void SetUp() override {
    started = testsupport::run_capturing(m, telsvc::main, {"C:\\TELSVC.EXE"});
    ASSERT_TRUE(started.result.resident);
    // The caller's code runs in this machine from here on.
    mach::Machine::set_current(&m);
    m.sti();
  }
  void TearDown() override { mach::Machine::set_current(nullptr); }

  // INT 0xF4 with r, interrupts enabled or not and the carry as given before the call.
  Regs svc(Regs r, bool interrupts = true, bool carry_before = false) {
    m.set_flags(static_cast<std::uint16_t>((m.flags() & ~(mach::FLAG_CF | mach::FLAG_IF)) |
                                           (interrupts ? mach::FLAG_IF : 0) | (carry_before ? mach::FLAG_CF : 0)));
    m.software_interrupt(0xF4, r);
    return r;
  }
  // The same, recording every port access the call makes.
  Regs svc_logged(Regs r, bool interrupts = true, bool carry_before = false) {
    m.io.clear_log();
    m.io.set_logging(true);
    Regs out = svc(r, interrupts, carry_before);
    m.io.set_logging(false);
    return out;
  }

  Regs open(std::uint16_t cx = 0x0111, std::uint16_t divisor = 260) {
    Regs r = svc(block(6, kSp1Ct, divisor, cx));
    EXPECT_FALSE(r.carry()) << "open serial port refused";
    return r;
  }
  void close() { EXPECT_FALSE(svc(block(7, kSp1Ct, 0, 0x0111)).carry()) << "close serial port refused"; }

  // Bytes sent by a far end at the rate and frame the port is set to, one
  // frame after another, with the machine idling until the last has arrived.
  void arrive(const std::vector<std::uint8_t>& bytes) {
    mach::LineFormat f = m.serial1.format();
    mach::ns_t frame = f.frame_time();
    mach::ns_t t = m.clock.now();
    for (std::uint8_t b : bytes) {
      t += frame;
      m.clock.schedule_at(t, [this, b, f] { m.serial1.receive(b, f); });
    }
    m.sti();
    m.idle_until(t + frame);
  }
  void arrive_count(int n, int first = 0) {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(first + i));
    arrive(v);
  }
  // Takes bytes with receive byte until it reports the ring empty.
  std::vector<std::uint8_t> take_all() {
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 1000; ++i) {
      Regs r = svc(block(4, kSp1Ct, 0xAB00));
      if (r.carry()) break;
      EXPECT_EQ(r.ah(), 0xAB) << "AH is the caller's";
      got.push_back(r.al());
    }
    return got;
  }
  std::uint32_t bios11() const { return m.bios->original_vector(0x11); }
  std::uint32_t receive_handler() const { return telsvc::rxisr; }

  mach::TellurinMachine m;
  testsupport::Printed started;
};

// --- start-up ---

TEST_F(Telsvc, OnTheBoardPrintsOnlyTheBannerAndKeepsItsImageResident) {
  EXPECT_EQ(started.out, kBanner);
  EXPECT_EQ(started.result.code, 0);
  EXPECT_EQ(started.result.paragraphs, kResidentParagraphs);
  std::uint32_t v = m.mem.vector(0xF4);
  EXPECT_TRUE(m.has_handler(v));
  EXPECT_EQ(v >> 16, started.result.psp + 0x10u) << "vector 0xF4 points into TELSVC's code";
  // Its block in the DOS's arena, named as DOS names a program's, with
  // free memory after it.
  const word psp = started.result.psp;
  EXPECT_EQ(m.mem.read8(psp - 1, 0), 'M');
  EXPECT_EQ(m.mem.read16(psp - 1, 1), psp);
  EXPECT_EQ(m.mem.read16(psp - 1, 3), kResidentParagraphs);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.mem.data()) + (psp - 1) * 16 + 8, 8),
            std::string("TELSVC\0\0", 8));
  EXPECT_EQ(m.mem.read16(psp + kResidentParagraphs, 1), 0) << "the next block is free";
  // A call made right afterwards is answered.
  Regs r = svc(block(0, kPDir1));
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 0xFFFF);
}

// The DOS build, once made, keeps less than the host layout: its handlers,
// their data and their stack come first in its file, and it keeps the
// prefix and that part of the file.
TEST(TelsvcDosBuild, KeepsLessThanTheHostLayoutAndOnlyWhatItsFileHolds) {
  std::ifstream in(std::string(BOARDKIT_SOURCE_DIR) + "/build-dos/sizes.txt");
  if (!in) GTEST_SKIP() << "the DOS programs are not built (make dos)";
  std::map<std::string, int> size;
  std::string name;
  int value;
  while (in >> name >> value) size[name] = value;
  ASSERT_TRUE(size.count("TELSVC.resident") && size.count("TELSVC.COM"));
  EXPECT_GT(size["TELSVC.resident"], 0);
  EXPECT_LT(size["TELSVC.resident"], kResidentParagraphs);
  EXPECT_LE(size["TELSVC.resident"] * 16, 256 + size["TELSVC.COM"]);
}

TEST_F(Telsvc, StartedTwiceStaysResidentTwiceAndTheNewestCopyAnswers) {
  std::uint32_t first = m.mem.vector(0xF4);
  auto second = testsupport::run_capturing(m, telsvc::main, {"C:\\TELSVC.EXE"});
  mach::Machine::set_current(&m);
  EXPECT_EQ(second.out, kBanner);
  ASSERT_TRUE(second.result.resident);
  EXPECT_EQ(second.result.paragraphs, kResidentParagraphs);
  EXPECT_EQ(second.result.psp, started.result.psp + kResidentParagraphs + 1)
      << "after the first one's block and an MCB";
  std::uint32_t newest = m.mem.vector(0xF4);
  EXPECT_NE(newest, first);
  EXPECT_EQ(newest >> 16, second.result.psp + 0x10u);
  EXPECT_TRUE(m.has_handler(first)) << "the first copy stays in memory";
  Regs r = svc(block(3, kSp1Ct));
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.ax, m.serial1.status());
}

struct BoardCase {
  const char* name;
  std::uint16_t ident;
  bool fails;
  bool installs;
};

class TelsvcBoardCheck : public testing::TestWithParam<BoardCase> {};

TEST_P(TelsvcBoardCheck, InstallsOnTheBoardOrWhenTheCallFailsAndRefusesOtherBoards) {
  const BoardCase& c = GetParam();
  mach::TellurinMachine m(mach::TellurinOptions{c.ident, c.fails});
  std::uint32_t before = m.mem.vector(0xF4);
  auto p = testsupport::run_capturing(m, telsvc::main, {"C:\\TELSVC.EXE"});
  if (c.installs) {
    EXPECT_EQ(p.out, kBanner);
    EXPECT_TRUE(p.result.resident);
    EXPECT_EQ(p.result.code, 0);
    EXPECT_EQ(p.result.paragraphs, kResidentParagraphs);
    EXPECT_TRUE(m.has_handler(m.mem.vector(0xF4)));
  } else {
    EXPECT_EQ(p.out, std::string(kBanner) + kBoardError);
    EXPECT_FALSE(p.result.resident);
    EXPECT_EQ(p.result.code, 1);
    EXPECT_EQ(m.mem.vector(0xF4), before) << "vector 0xF4 unchanged";
    ASSERT_EQ(m.dos->arena().blocks().size(), 1u) << "no memory kept";
    EXPECT_TRUE(m.dos->arena().blocks()[0].free());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TelsvcBoardCheck,
                         testing::Values(BoardCase{"tellurin", 0x44FD, false, true},
                                         BoardCase{"wexmoor", 0x43FD, false, false},
                                         BoardCase{"pc_at", 0x00FC, false, false},
                                         BoardCase{"tellurin_model_other_submodel", 0x45FD, false, false},
                                         BoardCase{"configuration_call_fails", 0x43FD, true, true}),
                         [](const testing::TestParamInfo<BoardCase>& i) { return i.param.name; });

// --- the function table: refusals ---

struct Refusal {
  const char* name;
  std::uint16_t bx, dx, cx;
};

class TelsvcRefusal : public Telsvc, public testing::WithParamInterface<Refusal> {};

TEST_P(TelsvcRefusal, CarrySetRegistersUnchangedNoPortTouchedInterruptsEnabled) {
  const Refusal& c = GetParam();
  std::uint32_t vec11 = m.mem.vector(0x11);
  for (bool interrupts : {true, false}) {
    for (bool carry_before : {false, true}) {
      Regs in = block(c.bx, c.dx, 0x1241, c.cx);
      Regs out = svc_logged(in, interrupts, carry_before);
      EXPECT_TRUE(out.carry());
      EXPECT_TRUE(out.flags & mach::FLAG_IF) << "interrupts enabled on return";
      expect_same_registers(out, in);
      EXPECT_TRUE(m.io.log().empty()) << describe(m.io.log());
    }
  }
  EXPECT_EQ(m.mem.vector(0x11), vec11);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TelsvcRefusal,
    testing::Values(
        Refusal{"unassigned_2", 2, kSp1Ct, 0x0111}, Refusal{"unassigned_8", 8, kSp1Ct, 0x0111},
        Refusal{"unassigned_0100", 0x0100, kSp1Ct, 0x0111}, Refusal{"unassigned_bh_set_on_read", 0x0100, kPDir1, 0},
        Refusal{"unassigned_0106", 0x0106, kSp1Ct, 0x0111}, Refusal{"unassigned_8000", 0x8000, kSp1Ct, 0x0111},
        Refusal{"unassigned_FFFF", 0xFFFF, kSp1Ct, 0x0111}, Refusal{"status_serial0", 3, kSp0Ct, 0x0111},
        Refusal{"status_other_port", 3, 0x03F8, 0x0111}, Refusal{"send_serial0", 5, kSp0Ct, 0x0111},
        Refusal{"send_status_port", 5, kSp1Sts, 0x0111}, Refusal{"open_type_0x14_on_port1", 6, kSp1Ct, 0x0114},
        Refusal{"open_type_0x11_on_port0", 6, kSp0Ct, 0x0111}, Refusal{"open_other_port", 6, 0x02F8, 0x0111},
        Refusal{"open_type_0", 6, kSp1Ct, 0x0100}, Refusal{"close_serial0", 7, kSp0Ct, 0x0111},
        Refusal{"close_type_0x14", 7, kSp1Ct, 0x0114}, Refusal{"close_other_port", 7, 0, 0x0011}),
    [](const testing::TestParamInfo<Refusal>& i) { return i.param.name; });

// --- the function table: functions that are done ---

TEST_F(Telsvc, ReadPortMakesOneWordInputFromAnyPortAsSerialStatusDoes) {
  Regs r = svc_logged(block(0, kSp1Sts, 0x9999), false, true);
  EXPECT_FALSE(r.carry());
  EXPECT_TRUE(r.flags & mach::FLAG_IF);
  EXPECT_EQ(r.ax, m.serial1.status());
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{in16(kSp1Sts, r.ax)})) << describe(m.io.log());
  std::vector<IoAccess> by_read = m.io.log();

  Regs s = svc_logged(block(3, kSp1Ct, 0x9999), false, true);
  EXPECT_FALSE(s.carry());
  EXPECT_EQ(s.ax, r.ax) << "the whole status word";
  EXPECT_EQ(s.dx, kSp1Ct);
  EXPECT_EQ(m.io.log(), by_read);

  Regs a = svc(block(0, 0xE00));  // the board converter, outside the control block
  EXPECT_FALSE(a.carry());
}

TEST_F(Telsvc, SerialStatusReturnsTheWholeStatusWord) {
  // A garbled frame in a receiver enabled without its interrupt: received
  // and framing error besides the two transmitter bits.
  svc(block(1, kSp1Baud, 260));
  svc(block(1, kSp1Ct, 0x0021));
  mach::LineFormat other;
  other.bits_per_second = 1200;
  m.serial1.receive('x', other);
  Regs r = svc(block(3, kSp1Ct, 0x1111, 0x0111));
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 0x00E4);
  EXPECT_EQ(r.dx, kSp1Ct);
  EXPECT_EQ(r.cx, 0x0111);
}

TEST_F(Telsvc, WritePortMakesOneWordOutputAndChangesNoRegister) {
  Regs in = block(1, 0xFF7A, 0x1234, 0x5555);
  Regs out = svc_logged(in, false, true);
  EXPECT_FALSE(out.carry());
  EXPECT_TRUE(out.flags & mach::FLAG_IF);
  expect_same_registers(out, in);
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{out16(0xFF7A, 0x1234)})) << describe(m.io.log());
  EXPECT_EQ(m.pio.latch(1), 0x1234);
}

TEST_F(Telsvc, SendByteWritesTheLowByteAsAWordAndReturnsItWithAhZero) {
  open();
  std::vector<std::uint8_t> sent;
  m.serial1.set_tx_sink([&](std::uint8_t b, const mach::LineFormat&) { sent.push_back(b); });
  Regs in = block(5, kSp1Ct, 0x1241, 0x0111);
  Regs out = svc_logged(in, false, true);
  EXPECT_FALSE(out.carry());
  EXPECT_TRUE(out.flags & mach::FLAG_IF);
  EXPECT_EQ(out.ax, 0x0041);
  EXPECT_EQ(out.dx, kSp1Ct);
  EXPECT_EQ(out.cx, in.cx);
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{out16(kSp1Td, 0x0041)})) << describe(m.io.log());
  m.idle_until(m.clock.now() + 5 * mach::kNsPerMs);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x41}));
}

TEST_F(Telsvc, ReceiveByteBeforeAnyOpenFindsTheRingEmptyWhateverDx) {
  for (std::uint16_t dx : {kSp1Ct, kSp0Ct, std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    Regs in = block(4, dx, 0x7788, 0x0111);
    Regs out = svc_logged(in);
    EXPECT_TRUE(out.carry());
    expect_same_registers(out, in);
    EXPECT_TRUE(m.io.log().empty()) << describe(m.io.log());
  }
}

TEST_F(Telsvc, OpenSerialPortMakesItsAccessesInOrder) {
  // A stale byte in the receive register, from a receiver enabled without its interrupt.
  svc(block(1, kSp1Baud, 260));
  svc(block(1, kSp1Ct, 0x0021));
  m.serial1.receive('x', m.serial1.format());
  std::uint16_t dir = m.pio.dir(1), mode = m.pio.mode(1);
  Regs in = block(6, kSp1Ct, 260, 0x0111);
  Regs out = svc_logged(in, false, true);
  EXPECT_FALSE(out.carry());
  EXPECT_TRUE(out.flags & mach::FLAG_IF);
  Regs want = in;  // AX and DX as the open leaves them, every other register as it was
  want.ax = 0x0013;
  want.dx = 0xFF42;
  expect_same_registers(out, want);
  const std::uint16_t newdir = dir & 0xE7FF, newmode = mode & 0xE7FF;
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{in16(kPDir1, dir), out16(kPDir1, newdir), in16(kPioMode1, mode),
                                               out16(kPioMode1, newmode), out16(kSp1Baud, 260), out16(kSp1Ct, 0x00E1),
                                               in16(kSp1Rd, 'x'), out16(kSp1Con, 0x0013)}))
      << describe(m.io.log());
  EXPECT_EQ(m.mem.vector(0x11), receive_handler());
  EXPECT_EQ(telsvc::savedvect, bios11());
  EXPECT_EQ(telsvc::ringstart, telsvc::ringin);
  EXPECT_EQ(telsvc::ringstart, telsvc::ringout);
  EXPECT_NE(telsvc::ringstart, 0) << "the ring's own address";
  EXPECT_EQ(m.icu.control(mach::Am186Icu::Source::Serial1), 0x0013);
  EXPECT_EQ(m.serial1.divisor(), 260);
  EXPECT_EQ(take_all(), std::vector<std::uint8_t>{}) << "the stale byte does not stand as received";
}

struct ControlCase {
  std::uint8_t ch;
  std::uint16_t control;
};

class TelsvcControlWord : public Telsvc, public testing::WithParamInterface<ControlCase> {};

TEST_P(TelsvcControlWord, IsChWithTheEnablesForced) {
  const ControlCase& c = GetParam();
  open(static_cast<std::uint16_t>(c.ch << 8 | 0x11), 130);
  EXPECT_EQ(m.serial1.control(), c.control);
}

INSTANTIATE_TEST_SUITE_P(Table, TelsvcControlWord,
                         testing::Values(ControlCase{0x01, 0x00E1}, ControlCase{0x00, 0x00E0},
                                         ControlCase{0x0B, 0x00EB}, ControlCase{0x1B, 0x00FB},
                                         ControlCase{0xE1, 0x00E1}, ControlCase{0x44, 0x00E4}));

TEST_F(Telsvc, OpenForSerialPort0WritesOnlyItsControlWordAndReportsCarry) {
  std::uint32_t vec11 = m.mem.vector(0x11);
  Regs in = block(6, kSp0Ct, 260, 0x0114);
  Regs out = svc_logged(in);
  EXPECT_TRUE(out.carry());
  EXPECT_TRUE(out.flags & mach::FLAG_IF);
  EXPECT_EQ(out.ax, 0x00E1);
  EXPECT_EQ(out.dx, kSp0Ct);
  EXPECT_EQ(out.bx, in.bx);
  EXPECT_EQ(out.cx, in.cx);
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{out16(kSp0Ct, 0x00E1)})) << describe(m.io.log());
  EXPECT_EQ(m.serial0.control(), 0x00E1);
  EXPECT_EQ(m.mem.vector(0x11), vec11);
  EXPECT_EQ(telsvc::ringin, 0);
  EXPECT_EQ(telsvc::ringout, 0);
}

TEST_F(Telsvc, CloseShutsThePortDownAndPutsTheEarlierVectorBack) {
  open();
  Regs in = block(7, kSp1Ct, 0x4321, 0x0111);
  std::uint16_t dir = m.pio.dir(1);
  Regs out = svc_logged(in, false, true);
  EXPECT_FALSE(out.carry());
  EXPECT_TRUE(out.flags & mach::FLAG_IF);
  expect_same_registers(out, in);
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{out16(kSp1Ct, 0), out16(kSp1Con, 0x001F), in16(kPDir1, dir),
                                               out16(kPDir1, dir | 0x1800)}))
      << describe(m.io.log());
  EXPECT_EQ(m.mem.vector(0x11), bios11());
  EXPECT_EQ(m.pio.dir(1) & 0x1800, 0x1800);
  EXPECT_EQ(m.pio.mode(1) & 0x1800, 0);
  EXPECT_EQ(m.icu.control(mach::Am186Icu::Source::Serial1), 0x001F);
}

TEST_F(Telsvc, CloseBeforeAnyOpenLeavesTheVectorAlone) {
  std::uint16_t dir = m.pio.dir(1);
  Regs out = svc_logged(block(7, kSp1Ct, 0, 0x0111));
  EXPECT_FALSE(out.carry());
  EXPECT_EQ(m.mem.vector(0x11), bios11()) << "no zero vector written";
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{out16(kSp1Ct, 0), out16(kSp1Con, 0x001F), in16(kPDir1, dir),
                                               out16(kPDir1, dir | 0x1800)}))
      << describe(m.io.log());
  Regs eq = block(0);
  m.software_interrupt(0x11, eq);
  EXPECT_EQ(eq.ax, kEquipment);
  // A second close after a close does the same.
  open();
  close();
  close();
  EXPECT_EQ(m.mem.vector(0x11), bios11());
}

TEST_F(Telsvc, OpenTwiceKeepsTheBiosHandlerAsTheOneToChainTo) {
  open();
  open();
  EXPECT_EQ(m.mem.vector(0x11), receive_handler());
  EXPECT_EQ(telsvc::savedvect, bios11());
  Regs eq = block(0, 0, 0xFFFF);
  m.software_interrupt(0x11, eq);
  EXPECT_EQ(eq.ax, kEquipment);
  close();
  EXPECT_EQ(m.mem.vector(0x11), bios11());
}

// --- the receive ring ---

TEST_F(Telsvc, BytesArrivingComeOutOfReceiveByteInOrder) {
  open();
  m.io.clear_log();
  m.io.set_logging(true);
  arrive({'H', 'e', 'l', 'l', 'o'});
  m.io.set_logging(false);
  // Per byte: the in-service register, the receive register, the EOI.
  std::vector<IoAccess> want;
  for (char c : std::string("Hello")) {
    want.push_back(in16(0xFF2C, 0x0200));
    want.push_back(in16(kSp1Rd, static_cast<std::uint8_t>(c)));
    want.push_back(out16(kEoi, 0x0011));
  }
  EXPECT_EQ(m.io.log(), want) << describe(m.io.log());
  EXPECT_EQ(m.icu.inserv(), 0);
  EXPECT_EQ(take_all(), (std::vector<std::uint8_t>{'H', 'e', 'l', 'l', 'o'}));
  arrive({'!'});
  EXPECT_EQ(take_all(), (std::vector<std::uint8_t>{'!'}));
}

TEST_F(Telsvc, ABytesStoredAtTheRingsLastPlaceMovesTheWritePositionToItsStart) {
  open();
  arrive_count(200);
  EXPECT_EQ(take_all().size(), 200u);
  arrive_count(55, 200);
  EXPECT_EQ(telsvc::ringin, telsvc::ringstart + 255);
  arrive({0xEE});
  EXPECT_EQ(telsvc::ringin, telsvc::ringstart) << "wrapped";
  arrive({0xEF});
  std::vector<std::uint8_t> want;
  for (int i = 200; i < 255; ++i) want.push_back(static_cast<std::uint8_t>(i));
  want.push_back(0xEE);
  want.push_back(0xEF);
  EXPECT_EQ(take_all(), want);
  EXPECT_EQ(telsvc::ringout, telsvc::ringstart + 1);
}

struct FillCase {
  int received;
  int delivered;
};

class TelsvcRingFill : public Telsvc, public testing::WithParamInterface<FillCase> {};

TEST_P(TelsvcRingFill, HoldsAt255UnreadAndDropsWhatFindsItFull) {
  const FillCase& c = GetParam();
  open();
  arrive_count(c.received);
  std::vector<std::uint8_t> want;
  for (int i = 0; i < c.delivered; ++i) want.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(take_all(), want);
  EXPECT_EQ(telsvc::droppedbytes, static_cast<unsigned long>(c.received - c.delivered));
  // With room made, reception goes on.
  arrive({0x5A});
  EXPECT_EQ(take_all(), (std::vector<std::uint8_t>{0x5A}));
}

INSTANTIATE_TEST_SUITE_P(Table, TelsvcRingFill,
                         testing::Values(FillCase{254, 254}, FillCase{255, 255}, FillCase{256, 255}, FillCase{257, 255},
                                         FillCase{300, 255}),
                         [](const testing::TestParamInfo<FillCase>& i) {
                           return "received_" + std::to_string(i.param.received);
                         });

TEST_F(Telsvc, AFullRingStillReadsTheReceiverAndEndsEveryInterrupt) {
  open();
  arrive_count(255);
  m.io.clear_log();
  m.io.set_logging(true);
  arrive({0x77});
  m.io.set_logging(false);
  EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{in16(0xFF2C, 0x0200), in16(kSp1Rd, 0x77), out16(kEoi, 0x0011)}))
      << describe(m.io.log());
  EXPECT_EQ(m.icu.inserv(), 0);
  EXPECT_FALSE(m.serial1.status() & 0x0080) << "the byte was taken from the receiver";
}

TEST_F(Telsvc, AfterCloseStoredBytesCanStillBeTakenAndNewOnesAreNotStored) {
  open();
  arrive({1, 2, 3});
  EXPECT_EQ(svc(block(4, 0, 0)).al(), 1);
  close();
  arrive({9, 9});
  EXPECT_EQ(take_all(), (std::vector<std::uint8_t>{2, 3}));
  // The next open empties the ring.
  open();
  arrive({4, 5});
  close();
  open();
  EXPECT_EQ(take_all(), std::vector<std::uint8_t>{});
}

// --- software INT 11h through the receive handler ---

TEST_F(Telsvc, SoftwareInt11WhileOpenReturnsTheBiosEquipmentWordAndStoresNothing) {
  open();
  arrive({'a'});
  for (bool interrupts : {true, false}) {
    m.io.clear_log();
    m.io.set_logging(true);
    Regs r = block(0, 0x1111, 0xFFFF, 0x2222);
    interrupts ? m.sti() : m.cli();
    m.software_interrupt(0x11, r);
    m.io.set_logging(false);
    EXPECT_EQ(r.ax, kEquipment);
    EXPECT_EQ(r.bx, 0);
    EXPECT_EQ(r.cx, 0x2222);
    EXPECT_EQ(r.dx, 0x1111);
    EXPECT_EQ(static_cast<bool>(r.flags & mach::FLAG_IF), interrupts) << "the caller's interrupt flag comes back";
    EXPECT_EQ(m.io.log(), (std::vector<IoAccess>{in16(0xFF2C, 0)})) << "no EOI: " << describe(m.io.log());
  }
  m.sti();
  EXPECT_EQ(take_all(), (std::vector<std::uint8_t>{'a'}));
}

TEST_F(Telsvc, EveryFunctionReturnsWithInterruptsEnabled) {
  open();
  for (std::uint16_t bx = 0; bx <= 9; ++bx) {
    // Writes go to the PIO latch, reads to the status register.
    Regs r = svc(block(bx, bx == 1 ? 0xFF7A : (bx == 0 ? kSp1Sts : kSp1Ct), 0x0041, 0x0111), false);
    EXPECT_TRUE(r.flags & mach::FLAG_IF) << "function " << bx;
    EXPECT_TRUE(m.interrupts_enabled()) << "function " << bx;
  }
}

}  // namespace
