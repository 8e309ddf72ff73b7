// WEXLINK's receive path on the emulated PC: bytes from the line raise the
// 8250's interrupt, the 8259A delivers it on the vector in iop1, IRQ_ISR
// stores the byte and ends the interrupt, the main line takes it out with
// bufempty and getbuf. Also the ring's limits (wrap, 255 unread, overflow),
// flushbuf, the tick counter on the BIOS user tick with its chained
// handler, and the line's mask bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "terminal/rxbuffer.h"
#include "terminal/settings.h"
#include "terminal/uart8250.h"
#include "tests/support/program_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kTimerVect = 0x1C;

// Bytes that are all different from their neighbours and cover every value.
Bytes pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<std::uint8_t>((x >> 16) ^ i);
  }
  return b;
}

// A PC with WEXLINK's port on it and a far end that sends bytes.
class RxPath : public ::testing::Test {
 protected:
  mach::PcMachine m;
  mach::LineFormat far;  // the far end's rate and frame

  // The program's globals as a fresh start of the program has them.
  void SetUp() override {
    wexlink::iop1 = {0x3F8, 0x0C};
    wexlink::ticker = 0;
    wexlink::droppedbytes = 0;
    wexlink::inbufi = 0;
    wexlink::inbufx = 0;
  }

  // The UART that iop1 names.
  mach::Uart8250& uart() { return wexlink::iop1.base == m.com2.base() ? m.com2 : m.com1; }

  // Runs body as the program's code.
  void run(const std::function<void()>& body) { testsupport::run_code(m, body); }

  // Program side: what start-up does for the receive path, in its order.
  void start(word divisor) {
    using namespace wexlink;
    inbufi = 0;
    inbufx = 0;
    open_port(divisor);
  }
  void open_port(word divisor) {
    using namespace wexlink;
    far.bits_per_second = 115200.0 / divisor;
    bauddiv = static_cast<short>(divisor);
    hookport();
  }

  // The far end sends bytes back to back, the first one frame from now.
  void send(const Bytes& bytes) {
    mach::ns_t t = m.clock.now();
    for (std::uint8_t b : bytes) {
      t += far.frame_time();
      m.clock.schedule_at(t, [this, b] { uart().receive(b, far); });
    }
  }

  // Program side: takes bytes as the terminal loop does until n have come
  // or the line has been quiet for a second.
  Bytes take(std::size_t n) {
    Bytes got;
    mach::ns_t quiet_until = m.clock.now() + mach::kNsPerSec;
    while (got.size() < n && m.clock.now() < quiet_until) {
      if (!wexlink::bufempty()) {
        got.push_back(wexlink::getbuf());
        quiet_until = m.clock.now() + mach::kNsPerSec;
      }
    }
    return got;
  }

  // Program side: lets the line run for the time of n frames and a little more.
  void wait_frames(std::size_t n) { delay(static_cast<unsigned>((n + 2) * far.frame_time() / mach::kNsPerMs + 1)); }
};

bool interrupts_on() { return (getflags() & FLAG_INTERRUPT) != 0; }

TEST_F(RxPath, AfterStartUpOneByteIsDeliveredThenTheBufferIsEmptyAgain) {
  run([&] {
    start(12);
    EXPECT_EQ(wexlink::bufempty(), 1);
    send({'Q'});
    wait_frames(1);
    EXPECT_EQ(wexlink::bufempty(), 0);
    EXPECT_EQ(wexlink::getbuf(), 'Q');
    EXPECT_EQ(wexlink::bufempty(), 1);
  });
  EXPECT_EQ(m.pic.isr(), 0) << "IRQ_ISR ended its interrupt";
}

TEST_F(RxPath, GetbufOnAnEmptyBufferLeavesThePositionsAlone) {
  run([&] {
    start(12);
    send({'a'});
    EXPECT_EQ(take(1), Bytes{'a'});
    EXPECT_EQ(wexlink::getbuf(), 0);
    EXPECT_EQ(wexlink::inbufx, 1);
    EXPECT_EQ(wexlink::bufempty(), 1) << "no stale bytes appear unread";
    send({'b'});
    EXPECT_EQ(take(1), Bytes{'b'});
  });
}

// --- streams while the main line keeps up ---

struct RateCase {
  const char* name;
  word divisor;
  std::size_t bytes;
};

std::ostream& operator<<(std::ostream& os, const RateCase& c) { return os << c.name; }

class RxStream : public RxPath, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RxStream, EveryByteArrivesInOrderAndNoneIsLost) {
  const RateCase& c = GetParam();
  const Bytes sent = pattern(c.bytes, c.divisor);
  Bytes got;
  run([&] {
    start(c.divisor);
    send(sent);
    got = take(sent.size());
  });
  std::size_t first_bad = 0;
  while (first_bad < got.size() && first_bad < sent.size() && got[first_bad] == sent[first_bad]) ++first_bad;
  EXPECT_EQ(first_bad, sent.size()) << "first byte not delivered in place, of " << got.size();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(wexlink::droppedbytes.raw(), 0u);
  EXPECT_EQ(m.com1.lsr() & mach::Uart8250::LSR_OE, 0) << "IRQ_ISR read every byte before the next came";
  EXPECT_EQ(wexlink::inbufi.raw(), static_cast<std::uint8_t>(c.bytes)) << "the positions went round the ring";
  EXPECT_EQ(wexlink::inbufx, static_cast<std::uint8_t>(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Rates, RxStream,
                         ::testing::Values(RateCase{"at_1200", 96, 300}, RateCase{"at_9600", 12, 2000},
                                           RateCase{"at_19200", 6, 2000}, RateCase{"at_115200", 1, 200000}),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

TEST_F(RxPath, PositionsWrapFromTheLastByteOfTheRingToTheFirst) {
  const Bytes sent = pattern(12);
  Bytes got;
  std::uint8_t stored_at = 0;
  run([&] {
    wexlink::inbufi = 250;
    wexlink::inbufx = 250;
    open_port(12);
    send(sent);
    wait_frames(sent.size());
    stored_at = wexlink::inbufi.raw();
    got = take(sent.size());
  });
  EXPECT_EQ(stored_at, 6) << "250 + 12, wrapped";
  EXPECT_EQ(got, sent);
  EXPECT_EQ(Bytes(wexlink::inbuf + 250, wexlink::inbuf + 256), Bytes(sent.begin(), sent.begin() + 6));
  EXPECT_EQ(Bytes(wexlink::inbuf, wexlink::inbuf + 6), Bytes(sent.begin() + 6, sent.end()));
  EXPECT_EQ(wexlink::inbufx, 6);
}

// --- bursts that nobody reads ---

struct BurstCase {
  const char* name;
  std::size_t sent;
  std::size_t kept;
};

std::ostream& operator<<(std::ostream& os, const BurstCase& c) { return os << c.name; }

class RxBurst : public RxPath, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(RxBurst, KeepsTheFirst255UnreadAndCountsTheRest) {
  const BurstCase& c = GetParam();
  const Bytes sent = pattern(c.sent, 7);
  Bytes got, after;
  run([&] {
    start(1);
    send(sent);
    wait_frames(sent.size());
    got = take(sent.size());
    // The line goes on normally once the buffer has been read.
    send({0x5A, 0xA5});
    after = take(2);
  });
  EXPECT_EQ(got, Bytes(sent.begin(), sent.begin() + static_cast<long>(c.kept)));
  EXPECT_EQ(wexlink::droppedbytes.raw(), c.sent - c.kept);
  EXPECT_EQ(after, (Bytes{0x5A, 0xA5}));
  EXPECT_EQ(m.com1.lsr() & (mach::Uart8250::LSR_OE | LSR_DR), 0) << "a dropped byte was still read from the UART";
  EXPECT_EQ(m.pic.isr(), 0) << "and its interrupt ended";
}

INSTANTIATE_TEST_SUITE_P(Ring, RxBurst,
                         ::testing::Values(BurstCase{"bytes_254", 254, 254}, BurstCase{"bytes_255", 255, 255},
                                           BurstCase{"bytes_256", 256, 255}, BurstCase{"bytes_300", 300, 255},
                                           BurstCase{"bytes_1000", 1000, 255}),
                         [](const ::testing::TestParamInfo<BurstCase>& i) { return std::string(i.param.name); });

TEST_F(RxPath, OverflowWhileBeingReadDropsOnlyWhatFindsNoRoom) {
  // 400 bytes at 115200; the reader takes its first byte only after 300 have come.
  const Bytes sent = pattern(400, 3);
  Bytes got;
  run([&] {
    start(1);
    send(sent);
    wait_frames(300);
    got = take(sent.size());
  });
  ASSERT_GE(got.size(), 255u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 255), Bytes(sent.begin(), sent.begin() + 255));
  EXPECT_EQ(got.size() + wexlink::droppedbytes.raw(), sent.size());
  // What came after the reader started is the tail of the stream, in order.
  const std::size_t tail = got.size() - 255;
  EXPECT_EQ(Bytes(got.begin() + 255, got.end()), Bytes(sent.end() - static_cast<long>(tail), sent.end()));
}

TEST_F(RxPath, FlushbufDiscardsTheUnreadBytesAndTheNextOneIsDelivered) {
  Bytes got;
  run([&] {
    start(12);
    send(pattern(5));
    wait_frames(5);
    EXPECT_EQ(wexlink::bufempty(), 0);
    wexlink::flushbuf();
    EXPECT_EQ(wexlink::bufempty(), 1);
    send({'K'});
    got = take(2);
  });
  EXPECT_EQ(got, Bytes{'K'});
}

TEST_F(RxPath, MainLineOperationsEndWithInterruptsEnabled) {
  const std::vector<std::pair<const char*, std::function<void()>>> ops{
      {"bufempty", [] { wexlink::bufempty(); }}, {"getbuf", [] { wexlink::getbuf(); }},
      {"flushbuf", [] { wexlink::flushbuf(); }}, {"mask", [] { wexlink::mask(0x0F); }},
      {"unmask", [] { wexlink::unmask(0x0F); }},
  };
  run([&] {
    start(12);
    send({'x', 'y'});
    wait_frames(2);
    for (const auto& op : ops) {
      disable();
      op.second();
      EXPECT_TRUE(interrupts_on()) << op.first;
    }
  });
}

// --- atomic with respect to the receive routine ---

// A stand-in for IRQ_ISR on IRQ 6 that stores one byte 'P' and records the
// take position it found, made due at the very next seam call: with
// interrupts disabled around a main-line operation it runs only once the
// operation is done.
class RxAtomic : public RxPath {
 protected:
  int stored = 0;
  std::uint8_t inbufx_seen = 0;
  std::size_t accesses_seen = 0;
  std::uint32_t probe = m.add_handler(
      0xE000,
      [this](mach::Regs&) {
        wexlink::inbuf[wexlink::inbufi.raw()] = 'P';
        wexlink::inbufi = static_cast<std::uint8_t>(wexlink::inbufi.raw() + 1);
        ++stored;
        inbufx_seen = wexlink::inbufx;
        accesses_seen = m.io.log().size();
        m.pic.set_input(6, false);
        m.pic.out8(mach::Pic8259::kCommandPort, mach::Pic8259::OCW2_NONSPECIFIC_EOI);
      },
      "byte stand-in");

  // Program side.
  void arm() {
    setvect(0x0E, probe);
    m.io.clear_log();
    m.io.set_logging(true);
    m.clock.schedule_in(1, [this] { m.pic.set_input(6, true); });
  }
};

TEST_F(RxAtomic, BufemptyComparesBeforeAByteDueDuringItIsStored) {
  run([&] {
    start(12);
    arm();
    EXPECT_EQ(wexlink::bufempty(), 1) << "the buffer as it was when the comparison began";
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(wexlink::bufempty(), 0);
    EXPECT_EQ(wexlink::getbuf(), 'P');
  });
}

TEST_F(RxAtomic, GetbufTakesAndAdvancesBeforeAByteDueDuringItIsStored) {
  run([&] {
    start(12);
    send({'a'});
    wait_frames(1);
    arm();
    EXPECT_EQ(wexlink::getbuf(), 'a');
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(inbufx_seen, 1) << "the take position had advanced when the byte came";
    EXPECT_EQ(wexlink::getbuf(), 'P');
  });
}

TEST_F(RxAtomic, FlushbufDiscardsOnlyWhatHadComeBeforeIt) {
  run([&] {
    start(12);
    send({'a', 'b'});
    wait_frames(2);
    arm();
    wexlink::flushbuf();
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(wexlink::bufempty(), 0) << "the byte that came during the flush is kept";
    EXPECT_EQ(wexlink::getbuf(), 'P');
    EXPECT_EQ(wexlink::bufempty(), 1);
  });
}

TEST_F(RxAtomic, MaskAndUnmaskReadAndWriteTheMaskWithoutAnInterruptBetween) {
  std::vector<std::size_t> seen;
  run([&] {
    for (const auto& op :
         {std::function<void()>([] { wexlink::mask(0x0D); }), std::function<void()>([] { wexlink::unmask(0x0D); })}) {
      arm();
      op();
      m.io.set_logging(false);
      seen.push_back(accesses_seen);
    }
  });
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 2})) << "taken after the read and the write of port 0x21";
}

// --- the interrupt path ---

struct GateCase {
  const char* name;
  bool received_data_interrupt, out2, unmasked, delivered;
};

std::ostream& operator<<(std::ostream& os, const GateCase& c) { return os << c.name; }

class RxGate : public RxPath, public ::testing::WithParamInterface<GateCase> {};

TEST_P(RxGate, AByteReachesIrqIsrOnlyThroughAnOpenPath) {
  const GateCase& c = GetParam();
  bool empty = true;
  run([&] {
    using namespace wexlink;
    inbufi = 0;
    inbufx = 0;
    _8250_init(&iop1, 12, 8, 0, 1, 0, 0, 0, c.received_data_interrupt);
    disable();
    setvect(iop1.vector, isr_address(IRQ_ISR));
    enable();
    if (c.unmasked) unmask(iop1.vector);
    if (c.out2) _8250_enable(&iop1);
    send({'z'});
    wait_frames(1);
    empty = bufempty();
  });
  EXPECT_EQ(!empty, c.delivered);
  EXPECT_EQ((m.com1.lsr() & LSR_DR) != 0, !c.delivered) << "an undelivered byte stays in RBR";
}

INSTANTIATE_TEST_SUITE_P(Path, RxGate,
                         ::testing::Values(GateCase{"all_open", true, true, true, true},
                                           GateCase{"no_received_data_interrupt", false, true, true, false},
                                           GateCase{"out2_off", true, false, true, false},
                                           GateCase{"line_masked", true, true, false, false},
                                           GateCase{"nothing_open", false, false, false, false}),
                         [](const ::testing::TestParamInfo<GateCase>& i) { return std::string(i.param.name); });

TEST_F(RxPath, ThePortAndVectorComeFromIop1) {
  // COM2 on IRQ 3; COM1 gets a byte too, which must not arrive.
  wexlink::iop1 = {0x2F8, 0x0B};
  Bytes got;
  std::uint8_t imr = 0;
  run([&] {
    start(12);
    imr = m.pic.imr();
    m.com1.receive('1', far);
    send({'2'});
    got = take(2);
  });
  EXPECT_EQ(got, Bytes{'2'});
  EXPECT_EQ(imr & 0x18, 0x10) << "line 3 open, line 4 masked as the BIOS left it";
}

// --- the tick counter ---

TEST_F(RxPath, TickerCountsEveryBiosTickBeforeTheChainedHandlerSeesIt) {
  // The handler found on 0x1C: counts its calls and records what it sees.
  int chained = 0;
  bool in_order = true, interrupts_off = true;
  std::uint32_t previous = m.add_handler(
      0xE000,
      [&](mach::Regs&) {
        ++chained;
        if (wexlink::ticker.raw() != static_cast<word>(chained)) in_order = false;
        if (m.interrupts_enabled()) interrupts_off = false;
      },
      "handler hooked before");
  m.mem.set_vector(kTimerVect, previous);
  std::uint64_t ticks_before = 0, ticks_after = 0;
  word counted = 0;
  run([&] {
    start(12);
    ticks_before = m.timer.ticks();
    delay(55 * 100);
    ticks_after = m.timer.ticks();
    counted = wexlink::ticker;
  });
  EXPECT_EQ(wexlink::oldtimervect, previous);
  EXPECT_GE(ticks_after - ticks_before, 99u);
  EXPECT_EQ(counted, ticks_after - ticks_before) << "one count per tick";
  EXPECT_EQ(chained, static_cast<int>(counted)) << "every tick went on to the handler hooked before";
  EXPECT_TRUE(in_order) << "the count is made before the chained call";
  EXPECT_TRUE(interrupts_off) << "the chained handler is entered as from an interrupt";
}

TEST_F(RxPath, TickerWrapsAndAWaitOf18TicksAcrossTheWrapTakes18Ticks) {
  std::vector<word> seen;
  std::uint64_t ticks = 0;
  run([&] {
    start(12);
    wexlink::ticker = 65530;
    // Wait for the next tick so that the wait starts just after one.
    word t0 = wexlink::ticker;
    while (wexlink::ticker == t0) {
    }
    std::uint64_t from = m.timer.ticks();
    word start = wexlink::ticker;
    seen.push_back(start);
    while (static_cast<word>(wexlink::ticker - start) < 18) {
      word now = wexlink::ticker;
      if (now != seen.back()) seen.push_back(now);
    }
    seen.push_back(wexlink::ticker);
    ticks = m.timer.ticks() - from;
  });
  EXPECT_EQ(ticks, 18u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 65531);
  EXPECT_EQ(seen.back(), 13);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i] == seen[i - 1]) continue;
    EXPECT_EQ(seen[i], static_cast<word>(seen[i - 1] + 1)) << "advances by exactly one";
  }
}

// --- the line's mask bit ---

TEST(LineMask, MaskAndUnmaskChangeOnlyTheLinesOwnBit) {
  for (std::uint8_t before : {0x00, 0xFF, 0xB8, 0x5A}) {
    for (word vector = 8; vector <= 15; ++vector) {
      SCOPED_TRACE("IMR " + std::to_string(before) + ", vector " + std::to_string(vector));
      mach::PcMachine m;
      std::uint8_t after_mask = 0, after_unmask = 0;
      std::vector<mach::IoAccess> log;
      testsupport::run_code(m, [&] {
        outportb(0x21, before);
        m.io.set_logging(true);
        wexlink::mask(vector);
        after_mask = m.pic.imr();
        outportb(0x21, before);
        wexlink::unmask(vector);
        after_unmask = m.pic.imr();
        m.io.set_logging(false);
        log = m.io.log();
      });
      const std::uint8_t bit = static_cast<std::uint8_t>(1 << (vector - 8));
      EXPECT_EQ(after_mask, before | bit);
      EXPECT_EQ(after_unmask, before & ~bit);
      ASSERT_EQ(log.size(), 5u);
      EXPECT_EQ(log[0].kind, mach::IoAccess::In8);
      EXPECT_EQ(log[0].port, 0x21);
      EXPECT_EQ(log[1].kind, mach::IoAccess::Out8);
      EXPECT_EQ(log[1].port, 0x21);
    }
  }
}

TEST(LineMask, VectorsOutsideTheControllerAreLeftAlone) {
  mach::PcMachine m;
  testsupport::run_code(m, [] {
    for (word v : {0, 7, 16, 0x1C, 0xFFFF}) {
      wexlink::mask(v);
      wexlink::unmask(v);
    }
  });
  EXPECT_EQ(m.pic.imr(), mach::Pic8259::kBiosMask);
}

}  // namespace
