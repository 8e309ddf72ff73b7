// The machine in real time, against a wall clock the test drives: a host
// that wakes late leaves the machine behind, and the machine catches up one
// event at a time with the program running in between, so a stream at full
// line rate into WEXLINK's receive path loses nothing however late the
// wake-ups (a catch-up inside an interrupts-off window would let the 8250
// overrun). A program waiting for a key sleeps past the timer ticks it only
// counts, and they are all caught up, in order, before it goes on; a
// program whose wait reads the count is woken for every tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "terminal/console.h"
#include "terminal/rxbuffer.h"
#include "terminal/settings.h"
#include "terminal/uart8250.h"
#include "tests/support/wexlink_receive.h"

namespace {

// Wall time that moves only when the machine waits and, like the runner's
// loop, never reads later than the machine's next event.
class TestWall : public mach::RealtimeHost {
 public:
  explicit TestWall(const mach::Clock& clock) : clock_(clock) {}
  mach::ns_t wall_now() override {
    mach::ns_t next = clock_.next_event_time();
    if (wall_ > next) return next > clock_.now() ? next : clock_.now();
    return wall_;
  }

 protected:
  const mach::Clock& clock_;
  mach::ns_t wall_ = 0;
};

// Each wait ends at its deadline or, now and then, some milliseconds late.
class LateWall : public TestWall {
 public:
  LateWall(const mach::Clock& clock, unsigned seed) : TestWall(clock), rng_(seed) {}
  void wait_until(mach::ns_t deadline) override {
    if (deadline != mach::kNever && deadline > wall_) wall_ = deadline;
    if (rng_() % 8 == 0) wall_ += static_cast<mach::ns_t>(rng_() % 5) * mach::kNsPerMs;
    ++waits_;
  }
  long waits() const { return waits_; }

 private:
  std::mt19937 rng_;
  long waits_ = 0;
};

// Byte n of a test stream.
std::uint8_t nth(std::uint32_t n) { return static_cast<std::uint8_t>(n * 7 + (n >> 8)); }

// A far end sending at full line rate in wall time through a host bridge
// like the runner's: every wait reads what has come in by then (the host's
// own time passes too), and the bytes are handed to the 8250 no sooner than
// one frame apart, the first at once.
class RelayWall : public TestWall {
 public:
  RelayWall(mach::PcMachine& m, std::uint32_t total, unsigned seed)
      : TestWall(m.clock), m_(m), total_(total), rng_(seed) {
    format_.bits_per_second = 115200;
  }
  void wait_until(mach::ns_t deadline) override {
    if (deadline != mach::kNever && deadline > wall_) wall_ = deadline;
    wall_ += static_cast<mach::ns_t>(rng_() % 200) * mach::kNsPerUs;  // the host's own time in a wait
    const mach::ns_t frame = format_.frame_time();
    while (sent_ < total_ && static_cast<mach::ns_t>(sent_ + 1) * frame <= wall_) ++sent_;
    if (sent_ > queued_) {
      queued_ = sent_;
      if (!delivery_) delivery_ = m_.clock.schedule_at(std::max(m_.clock.now(), line_free_at_), [this] { deliver(); });
    }
  }
  std::uint32_t delivered() const { return delivered_; }

 private:
  void deliver() {
    delivery_ = 0;
    m_.com1.receive(nth(delivered_++), format_);
    line_free_at_ = m_.clock.now() + format_.frame_time();
    if (delivered_ < queued_) delivery_ = m_.clock.schedule_at(line_free_at_, [this] { deliver(); });
  }
  mach::PcMachine& m_;
  mach::LineFormat format_;
  std::uint32_t total_;
  std::mt19937 rng_;
  std::uint32_t sent_ = 0, queued_ = 0, delivered_ = 0;
  mach::ns_t line_free_at_ = 0;
  mach::Clock::EventId delivery_ = 0;
};

struct Received {
  std::uint32_t got = 0, wrong = 0;
  unsigned long dropped = 0;
};

// WEXLINK's receive path at 115200 bit/s in real time on wall, waited on as
// an XMODEM receive does (the tick count, the keyboard, the count again,
// the ring looked at with interrupts off) until total bytes came or a
// second passed without one.
Received take_stream(mach::PcMachine& m, mach::RealtimeHost& wall, std::uint32_t total) {
  using namespace wexlink;
  Received r;
  m.set_realtime(&wall);
  m.run_program(
      [&](int, char**) {
        testsupport::open_wexlink_receive(1);
        word quiet = ticker, now = 0;
        while (r.got < total && static_cast<word>(ticker - quiet) < 18) {
          if (kbhit()) getch();
          now = ticker;
          if (bufempty()) continue;
          if (getbuf() != nth(r.got++)) r.wrong++;
          quiet = now;
        }
        unhookport();
        return 0;
      },
      {"C:\\WEXLINK.EXE"});
  m.set_realtime(nullptr);
  r.dropped = droppedbytes.raw();
  return r;
}

TEST(RealtimeCatchUp, LateWakeUpsLoseNoByteOfAFullRateStream) {
  constexpr std::uint32_t kTotal = 64 * 1024;
  for (unsigned seed : {1u, 2u, 3u}) {
    mach::PcMachine m;
    LateWall wall(m.clock, seed);
    mach::LineFormat f;
    f.bits_per_second = 115200;
    const mach::ns_t frame = f.frame_time();
    std::function<void(std::uint32_t)> feed = [&](std::uint32_t n) {
      m.com1.receive(nth(n), f);
      if (n + 1 < kTotal) m.clock.schedule_in(frame, [&feed, n] { feed(n + 1); });
    };
    m.clock.schedule_in(frame, [&] { feed(0); });
    Received r = take_stream(m, wall, kTotal);
    EXPECT_GT(wall.waits(), 1000) << "the machine waited for the wall clock";
    EXPECT_EQ(r.got, kTotal) << "seed " << seed;
    EXPECT_EQ(r.wrong, 0u) << "bytes lost to overruns, seed " << seed;
    EXPECT_EQ(r.dropped, 0u) << "seed " << seed;
  }
}

TEST(RealtimeCatchUp, AStreamFromARelayIsTakenWithoutOverrun) {
  constexpr std::uint32_t kTotal = 128 * 1024;
  mach::PcMachine m;
  RelayWall wall(m, kTotal, 7);
  Received r = take_stream(m, wall, kTotal);
  EXPECT_EQ(wall.delivered(), kTotal);
  EXPECT_EQ(r.got, kTotal);
  EXPECT_EQ(r.wrong, 0u) << "bytes lost to overruns";
  EXPECT_EQ(r.dropped, 0u);
}

// Wall time that follows the machine's waits exactly, with their deadlines kept.
class ExactWall : public TestWall {
 public:
  explicit ExactWall(const mach::Clock& clock) : TestWall(clock) {}
  void wait_until(mach::ns_t deadline) override {
    if (deadline > wall_) {
      sleeps.push_back(deadline - wall_);
      wall_ = deadline;
    }
  }
  std::vector<mach::ns_t> sleeps;  // each wait that slept, how long
};

struct TickWait {
  std::vector<mach::ns_t> sleeps;
  std::uint64_t ticks_at_key = 0;  // the timer's ticks by the time the key came
  word counted = 0;                // what timer_ISR had counted when the program saw it
};

// A user tick that shows something: a character in the screen's corner.
farptr g_counting_tick;
void showing_tick(INTREGS* r) {
  pokeb(0xB800, 0, static_cast<byte>('0' + wexlink::ticker.raw() % 10));
  chainintr(g_counting_tick, r);
}

// WEXLINK's timer_ISR on the user tick (behind one that shows the count,
// when asked); the program waits for a key that comes 10 s on, reading the
// count in its wait or not.
TickWait wait_for_key(bool read_count, bool shown = false) {
  using namespace wexlink;
  mach::PcMachine m;
  ExactWall wall(m.clock);
  TickWait w;
  m.clock.schedule_at(10 * mach::kNsPerSec, [&] {
    w.ticks_at_key = m.timer.ticks();
    m.keyboard.push(0x1C, 0x0D);
  });
  m.set_realtime(&wall);
  m.run_program(
      [&](int, char**) {
        ticker = 0;
        disable();
        oldtimervect = getvect(0x1C);
        setvect(0x1C, isr_address(timer_ISR));
        if (shown) {
          g_counting_tick = getvect(0x1C);
          setvect(0x1C, isr_address(showing_tick));
        }
        enable();
        word seen = 0;
        while (!kbhit()) {
          (void)bufempty();
          if (read_count) seen = ticker;
        }
        (void)seen;
        w.counted = ticker;
        disable();
        setvect(0x1C, oldtimervect);
        enable();
        return 0;
      },
      {"C:\\WEXLINK.EXE"});
  m.set_realtime(nullptr);
  w.sleeps = wall.sleeps;
  return w;
}

TEST(RealtimeTicks, AWaitForAKeySleepsPastTicksAndCatchesThemUpInOrder) {
  TickWait w = wait_for_key(false);
  EXPECT_LE(w.sleeps.size(), 10u) << "about one wake-up every 2 s over 10 s";
  mach::ns_t longest = 0;
  for (mach::ns_t s : w.sleeps) longest = std::max(longest, s);
  EXPECT_GE(longest, mach::Machine::kQuietSleep);
  EXPECT_LE(longest, mach::Machine::kQuietSleep + mach::TimerTick::tick_offset(1));
  EXPECT_EQ(w.counted, w.ticks_at_key) << "every tick before the key served before the program went on";
}

// Woken for every tick: a wait that reads the count, and one whose tick
// shows something on the screen.
TEST(RealtimeTicks, AWaitThatCanSeeTheTickIsWokenForEveryOne) {
  for (bool shown : {false, true}) {
    TickWait w = wait_for_key(!shown, shown);
    EXPECT_GE(w.sleeps.size(), 2 * w.ticks_at_key) << "both edges of every tick";
    for (mach::ns_t s : w.sleeps) EXPECT_LE(s, mach::TimerTick::tick_offset(1));
    EXPECT_EQ(w.counted, w.ticks_at_key);
  }
}

}  // namespace
