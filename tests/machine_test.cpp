// The machine core and the seam: clock and events, interrupt delivery at
// seam calls, vectors through DOS, chaining, the two return styles, program
// end and residency, idle skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "machine/core/machine.h"
#include "machine/dos/dos.h"
#include "platform/dos.h"
#include "platform/intshared.h"

namespace {

using mach::Machine;

// A one-line interrupt controller: asserts INTR while its line is up and
// returns a fixed vector on acknowledge.
class OneLineController : public mach::InterruptController {
 public:
  explicit OneLineController(std::uint8_t vec) : vec_(vec) {}
  bool intr() const override { return level_ && !in_service_; }
  std::uint8_t inta() override {
    in_service_ = true;
    return vec_;
  }
  void set(bool level) { level_ = level; }
  void eoi() { in_service_ = false; }

 private:
  std::uint8_t vec_;
  bool level_ = false;
  bool in_service_ = false;
};

struct TestMachine {
  Machine m;
  OneLineController ic{0x0C};
  std::vector<std::uint16_t> keys;
  mach::KeySource keysrc{[this] { return !keys.empty(); }, [this] { return keys.front(); },
                         [this] {
                           auto k = keys.front();
                           keys.erase(keys.begin());
                           return k;
                         }};
  mach::Bios bios{m, mach::BiosSettings{}, keysrc};
  mach::Dos dos{m, keysrc};
  TestMachine() { m.set_interrupt_controller(&ic); }
  mach::RunResult run(mach::ProgramEntry e) { return m.run_program(e, {"C:\\TEST.EXE"}); }
};

// Program-side state for the handlers below.
intshared<int> g_hits;
int g_chained;
farptr g_old;

void count_isr(INTREGS* r) { g_hits = g_hits.raw() + 1; }

TEST(Clock, RunsEventsInTimeOrderAndCancels) {
  mach::Clock c;
  std::vector<int> seen;
  c.schedule_at(300, [&] { seen.push_back(3); });
  auto id = c.schedule_at(200, [&] { seen.push_back(2); });
  c.schedule_at(100, [&] { seen.push_back(1); });
  c.schedule_at(100, [&] { seen.push_back(11); });
  c.cancel(id);
  c.run_until(250);
  EXPECT_EQ(seen, (std::vector<int>{1, 11}));
  EXPECT_EQ(c.now(), 250);
  c.run_until(1000);
  EXPECT_EQ(seen, (std::vector<int>{1, 11, 3}));
}

// An event that schedules itself again from its own callable (a stream of
// bytes): it runs at each time it asked for, in order with the others, with
// the state it captured kept; cancelled from inside, it runs no more and its
// slot is free for the next event.
TEST(Clock, AnEventRunsAgainFromItsOwnCallable) {
  mach::Clock c;
  std::vector<std::pair<int, mach::ns_t>> seen;
  mach::Clock::EventId self = 0;
  int count = 0;  // the stream's own state, in its callable
  self = c.schedule_at(100, [&, n = 0]() mutable {
    seen.emplace_back(n, c.now());
    EXPECT_EQ(c.running(), self);
    if (++n < 4) self = c.again_in(100);
    if (n == 3) c.cancel(self);  // from inside, after asking again
    count = n;
  });
  c.schedule_at(250, [&] { seen.emplace_back(-1, c.now()); });
  EXPECT_EQ(c.running(), 0u);
  c.run_until(1000);
  EXPECT_EQ(seen, (std::vector<std::pair<int, mach::ns_t>>{{0, 100}, {1, 200}, {-1, 250}, {2, 300}}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(c.next_event_time(), mach::kNever);
  EXPECT_EQ(c.running(), 0u);
  // The freed slot takes the next event.
  bool later = false;
  c.schedule_in(10, [&] { later = true; });
  c.run_until(2000);
  EXPECT_TRUE(later);
}

// The queue against a plain ordered map of (time, scheduling order) under a
// long random mix of scheduling, cancelling (of pending events, of events
// already run or cancelled, whose slots are in use again) and running,
// including events scheduled from inside a running event: the same events
// run, in the same order, at the same times.
TEST(Clock, MatchesAnOrderedMapUnderRandomSchedulingAndCancelling) {
  mach::Clock c;
  std::map<std::pair<mach::ns_t, int>, mach::Clock::EventId> model;  // (time, label) -> id
  std::vector<std::pair<int, mach::ns_t>> ran, want;
  std::vector<std::pair<mach::Clock::EventId, std::pair<mach::ns_t, int>>> issued;
  std::mt19937 rng(7);
  int label = 0;
  auto schedule = [&](mach::ns_t t) {
    if (t < c.now()) t = c.now();
    const int l = label++;
    mach::Clock::EventId id = c.schedule_at(t, [&, l] {
      ran.emplace_back(l, c.now());
      // Now and then an event schedules another, due at once or later.
      if (l % 7 == 0) {
        const int l2 = label++;
        const mach::ns_t t2 = c.now() + (l % 2 ? 0 : 50);
        const auto id2 = c.schedule_at(t2, [&, l2] { ran.emplace_back(l2, c.now()); });
        model[{t2, l2}] = id2;
        issued.push_back({id2, {t2, l2}});
      }
    });
    model[{t, l}] = id;
    issued.push_back({id, {t, l}});
  };
  for (int round = 0; round < 20000; ++round) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      schedule(c.now() + static_cast<mach::ns_t>(rng() % 2000));
    } else if (op < 8 && !issued.empty()) {
      // Any id ever issued: pending, already run, or already cancelled.
      const auto& pick = issued[rng() % issued.size()];
      c.cancel(pick.first);
      auto it = model.find(pick.second);
      if (it != model.end() && it->second == pick.first) model.erase(it);
    } else {
      const mach::ns_t until = c.now() + static_cast<mach::ns_t>(rng() % 300);
      // What the model says runs: everything due, plus what those schedule.
      ran.clear();
      c.run_until(until);
      want.clear();
      for (auto it = model.begin(); it != model.end() && it->first.first <= until;) {
        want.emplace_back(it->first.second, it->first.first);
        it = model.erase(it);
      }
      ASSERT_EQ(ran, want) << "round " << round;
      ASSERT_EQ(c.now(), until);
    }
    ASSERT_EQ(c.next_event_time(), model.empty() ? mach::kNever : model.begin()->first.first) << "round " << round;
  }
}

// A port that only stores what is written to it.
class ScratchPort : public mach::IoDevice {
 public:
  std::string device_name() const override { return "scratch port"; }
  std::uint8_t in8(std::uint16_t) override { return v; }
  void out8(std::uint16_t, std::uint8_t x) override { v = x; }
  std::uint8_t v = 0;
};

TEST(Seam, HardwareInterruptIsTakenOnlyWhileInterruptsAreEnabled) {
  TestMachine t;
  ScratchPort port;
  t.m.io.map(0x80, 0x80, &port);
  g_hits = 0;
  int seen_disabled = -1, seen_enabled = -1;
  auto res = t.run([&](int, char**) {
    setvect(0x0C, isr_address(count_isr));
    disable();
    t.ic.set(true);
    for (int i = 0; i < 5; i++) inportb(0x80);  // seam points with IF clear
    seen_disabled = g_hits.raw();
    enable();
    inportb(0x80);
    seen_enabled = g_hits.raw();
    return 7;
  });
  EXPECT_EQ(seen_disabled, 0);
  EXPECT_EQ(seen_enabled, 1);  // held in service until EOI: taken once
  EXPECT_EQ(res.code, 7);
  EXPECT_FALSE(res.resident);
}

TEST(Seam, VectorsAreRealFarAddressesInTheTable) {
  TestMachine t;
  farptr before = 0, set = 0, after = 0, again = 0;
  t.run([&](int, char**) {
    before = getvect(0x0C);
    set = isr_address(count_isr);
    setvect(0x0C, set);
    after = getvect(0x0C);
    again = isr_address(count_isr);
    return 0;
  });
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, set);
  EXPECT_EQ(t.m.mem.read16(0, 0x0C * 4), FP_OFF(set));
  EXPECT_EQ(t.m.mem.read16(0, 0x0C * 4 + 2), FP_SEG(set));
  EXPECT_EQ(again, set) << "one handler keeps one address";
}

void mark_a_isr(INTREGS* r) { r->ax = 0xAAAA; }
void mark_b_isr(INTREGS* r) { r->ax = 0xBBBB; }

// A second program at the same PSP registers its handlers in the other order
// than the first did: each handler gets its own address, and each vector
// reaches the handler that was put there, not the one the first program had
// at that address.
TEST(Seam, HandlersOfASecondProgramInAnotherOrderGetAddressesOfTheirOwn) {
  TestMachine t;
  farptr first_a = 0, first_b = 0, second_a = 0, second_b = 0;
  word ax_a = 0, ax_b = 0;
  auto one = t.run([&](int, char**) {
    first_a = isr_address(mark_a_isr);
    first_b = isr_address(mark_b_isr);
    return 0;
  });
  auto two = t.run([&](int, char**) {
    second_b = isr_address(mark_b_isr);
    second_a = isr_address(mark_a_isr);
    setvect(0x60, second_a);
    setvect(0x61, second_b);
    union REGS r {};
    int86(0x60, &r, &r);
    ax_a = r.x.ax;
    int86(0x61, &r, &r);
    ax_b = r.x.ax;
    return 0;
  });
  ASSERT_EQ(one.psp, two.psp) << "the second program reuses the first one's memory";
  EXPECT_NE(first_a, first_b);
  EXPECT_NE(second_a, second_b) << "two handlers never share one address";
  EXPECT_EQ(second_b, first_a) << "the ended program's addresses are free for reuse";
  EXPECT_EQ(ax_a, 0xAAAA);
  EXPECT_EQ(ax_b, 0xBBBB);
}

// Two machines side by side keep their handler tables apart: the same
// handler has an address in each, and ending a program in one leaves the
// other's handlers in place.
TEST(Seam, EachMachineKeepsItsOwnHandlerTable) {
  TestMachine t1, t2;
  farptr in1 = 0, in2 = 0;
  t1.run([&](int, char**) {
    in1 = isr_address(mark_b_isr);
    keep(0, 0x20);
    return 0;
  });
  t2.run([&](int, char**) {
    isr_address(mark_a_isr);
    in2 = isr_address(mark_b_isr);
    return 0;
  });
  EXPECT_NE(in1, in2);
  EXPECT_TRUE(t1.m.has_handler(static_cast<std::uint32_t>(in1)));
  EXPECT_FALSE(t2.m.has_handler(static_cast<std::uint32_t>(in2))) << "ended with its program";
}

void chaining_isr(INTREGS* r) {
  r->bx = 0x1234;
  chainintr(g_old, r);  // the old handler sees our registers and returns its own
  g_chained++;
}

TEST(Seam, ChainedCallReturnsThePreviousHandlersRegisters) {
  TestMachine t;
  g_chained = 0;
  union REGS out;
  t.run([&](int, char**) {
    g_old = getvect(0x11);
    setvect(0x11, isr_address(chaining_isr));
    union REGS in;
    in.x.ax = 0;
    int86(0x11, &in, &out);
    return 0;
  });
  EXPECT_EQ(g_chained, 1);
  EXPECT_EQ(out.x.ax, 0x0061) << "the BIOS equipment word comes back";
  EXPECT_EQ(out.x.bx, 0x1234);
}

void keepflags_isr(INTREGS* r) {
  enable();
  setcarry(1);
  r->ax = 0x55;
  retf2();
}
void iret_isr(INTREGS* r) {
  enable();
  setcarry(1);
  r->flags |= FLAG_CARRY;  // the stacked flags, which IRET restores
}

TEST(Seam, FarReturnKeepsTheHandlersFlagsAndIretRestoresTheStackedOnes) {
  TestMachine t;
  union REGS out1, out2;
  word flags_after1 = 0, flags_after2 = 0;
  t.run([&](int, char**) {
    union REGS in {};
    setvect(0xF4, isr_address(keepflags_isr));
    setvect(0xF5, isr_address(iret_isr));
    disable();
    int86(0xF4, &in, &out1);
    flags_after1 = getflags();
    disable();
    int86(0xF5, &in, &out2);
    flags_after2 = getflags();
    enable();
    return 0;
  });
  EXPECT_TRUE(out1.x.cflag);
  EXPECT_EQ(out1.x.ax, 0x55);
  EXPECT_TRUE(flags_after1 & FLAG_INTERRUPT) << "RETF 2 keeps the handler's enabled interrupts";
  EXPECT_TRUE(out2.x.cflag);
  EXPECT_FALSE(flags_after2 & FLAG_INTERRUPT) << "IRET restores the caller's disabled interrupts";
}

TEST(Seam, KeepResidentAdvancesTheFreeMemoryAndExitCodesComeBack) {
  constexpr word kKept = 0x123;
  TestMachine t;
  auto first = t.run([](int, char**) {
    keep(0, kKept);
    return 1;
  });
  EXPECT_TRUE(first.resident);
  EXPECT_EQ(first.paragraphs, kKept);
  auto second = t.run([](int, char**) {
    exit(3);
    return 0;
  });
  EXPECT_EQ(second.psp, first.psp + kKept + 1) << "after the kept block and the next one's MCB";
  EXPECT_EQ(second.code, 3);
  EXPECT_FALSE(second.resident);
}

TEST(Seam, AVectorLeftPointingIntoAnEndedProgramIsAMachineError) {
  TestMachine t;
  t.run([](int, char**) {
    setvect(0x60, isr_address(count_isr));
    return 0;
  });
  EXPECT_THROW(t.run([](int, char**) {
    union REGS r {};
    int86(0x60, &r, &r);
    return 0;
  }),
               mach::MachineError);
  try {
    t.run([](int, char**) {
      union REGS r {};
      int86(0x61, &r, &r);
      return 0;
    });
    FAIL();
  } catch (const mach::MachineError& e) {
    EXPECT_NE(std::string(e.what()).find("interrupt 0x61"), std::string::npos) << e.what();
  }
}

TEST(Seam, DelayAndIdlePollingCostVirtualTimeNotWallTime) {
  TestMachine t;
  mach::ns_t start = 0, after_delay = 0;
  bool fired = false;
  t.m.clock.schedule_at(30 * mach::kNsPerSec, [&] { fired = true; });
  t.run([&](int, char**) {
    start = t.m.clock.now();
    delay(2000);
    after_delay = t.m.clock.now();
    while (!fired) bioskey(1);  // polls until the event 30 virtual seconds away
    return 0;
  });
  EXPECT_EQ(after_delay - start, 2000 * mach::kNsPerMs);
  EXPECT_GE(t.m.clock.now(), 30 * mach::kNsPerSec);
}

// A wait loop's look repeated from the same place, with nothing changed,
// jumps to the event that ends the wait. A compiler may rotate the loop so
// that its first look is made from another call than the rest: then the
// jump comes one round later, and never after more.
TEST(Seam, AWaitLoopJumpsToTheEventAfterItsOwnTimeForTheWaitBound) {
  TestMachine t;
  t.m.clock.schedule_at(10 * mach::kNsPerMs, [&] { t.m.mem.write8(0x0050, 0, 1); });
  int rounds = 0;
  t.run([&](int, char**) {
    while (!peekb(0x0050, 0)) ++rounds;
    return 0;
  });
  EXPECT_GE(rounds, 1);
  EXPECT_LE(rounds, Machine::kWaitAfter / Machine::kCostMemory + 2) << "the loop's own time, then the jump";
  EXPECT_EQ(t.m.clock.now(), 10 * mach::kNsPerMs);
}

// Two reads of one shared variable from two places in the program are two
// looks: the second is no wait, which would jump to the next event.
TEST(Seam, ReadsOfASharedVariableFromTwoPlacesAreTwoLooks) {
  TestMachine t;
  t.m.clock.schedule_at(mach::kNsPerSec, [] {});
  mach::ns_t took = 0;
  t.run([&](int, char**) {
    const mach::ns_t start = t.m.clock.now();
    const int first = g_hits;
    const int second = g_hits;
    took = t.m.clock.now() - start;
    return first + second;
  });
  EXPECT_EQ(took, 2 * Machine::kCostMemory);
}

// The same look made from another place, or repeated with interrupts
// disabled, costs its own time and no more: the program may be about to do
// something else, or a request raised meanwhile would wait past the event.
TEST(Seam, LooksFromElsewhereOrWithInterruptsOffOnlyCostTheirTime) {
  TestMachine t;
  t.m.clock.schedule_at(10 * mach::kNsPerMs, [&] { t.m.mem.write8(0x0050, 0, 1); });
  mach::ns_t twice = 0, masked = 0;
  t.run([&](int, char**) {
    mach::ns_t start = t.m.clock.now();
    peekb(0x0050, 0);
    peekb(0x0050, 0);
    twice = t.m.clock.now() - start;
    disable();
    start = t.m.clock.now();
    for (int i = 0; i < 100; ++i) peekb(0x0050, 0);
    masked = t.m.clock.now() - start;
    enable();
    return 0;
  });
  EXPECT_EQ(twice, 2 * Machine::kCostMemory);
  EXPECT_EQ(masked, 100 * Machine::kCostMemory);
}

TEST(Seam, BiosKeyboardWaitsForAKeyAndReportsNone) {
  TestMachine t;
  int none = -1, got = 0;
  t.m.clock.schedule_at(mach::kNsPerSec, [&] { t.keys.push_back(0x1E61); });
  t.run([&](int, char**) {
    none = bioskey(1);
    got = bioskey(0);
    return 0;
  });
  EXPECT_EQ(none, 0);
  EXPECT_EQ(got, 0x1E61);
}

void key_hook(INTREGS* r) {
  ++g_chained;
  chainintr(g_old, r);
}

// bioskey(1) takes a quick way to the BIOS's keyboard check: it answers as
// INT 16h function 01h does, in the same time and with the same flags after,
// with a key waiting or none and with interrupts enabled or not; and once a
// program has hooked INT 16h, its handler sees every check (and returns
// with the flags of the routine it chains to).
TEST(Seam, TheQuickKeyboardCheckIsTheInterruptsOwn) {
  struct Check {
    int answer;
    word flags;
    mach::ns_t took;
  };
  for (bool key : {false, true}) {
    for (bool masked : {false, true}) {
      TestMachine t;
      if (key) t.keys.push_back(0x1E61);
      Check quick{}, full{}, hooked{};
      g_chained = 0;
      t.run([&](int, char**) {
        auto check = [&](Check& c, bool through_int86) {
          if (masked) disable();
          const mach::ns_t start = t.m.clock.now();
          if (through_int86) {
            union REGS r {};
            r.h.ah = 1;
            int86(0x16, &r, &r);
            c.answer = (r.x.flags & FLAG_ZERO) ? 0 : r.x.ax;
          } else {
            c.answer = bioskey(1);
          }
          c.took = t.m.clock.now() - start;
          c.flags = getflags();
          enable();
        };
        check(full, true);
        check(quick, false);
        g_old = getvect(0x16);
        setvect(0x16, isr_address(key_hook));
        check(hooked, false);
        setvect(0x16, g_old);
        return 0;
      });
      SCOPED_TRACE(std::string(key ? "a key waiting" : "no key") + (masked ? ", interrupts disabled" : ""));
      EXPECT_EQ(full.answer, key ? 0x1E61 : 0);
      EXPECT_EQ(quick.answer, full.answer);
      EXPECT_EQ(quick.flags, full.flags);
      EXPECT_EQ(full.took, Machine::kCostInt + Machine::kCostPortIo);
      EXPECT_EQ(quick.took, full.took);
      EXPECT_EQ(hooked.answer, full.answer);
      EXPECT_EQ(g_chained, 1) << "the program's own INT 16h handler saw the check made after it hooked the vector";
    }
  }
}

// An interrupt that comes during the keyboard check, from an event due in
// the INT's time, in the look's or at its very end, or a request pending
// while interrupts are disabled (taken after the handler's STI), is taken at
// the same moment by the quick way as by INT 16h itself, and the check
// answers the same, in the same time, with the same flags after.
mach::ns_t g_isr_at = -1;
OneLineController* g_line = nullptr;

void stamp_isr(INTREGS* r) {
  g_isr_at = Machine::current()->clock.now();
  g_line->set(false);
  g_line->eoi();
}

TEST(Seam, TheQuickKeyboardCheckTakesAnInterruptWhereTheInterruptDoes) {
  struct Case {
    const char* name;
    mach::ns_t due;  // -1: pending before the check, with interrupts disabled
  };
  const Case cases[] = {{"a request due in the INT's time", Machine::kCostInt / 2},
                        {"a request due in the look's time", Machine::kCostInt + Machine::kCostPortIo / 2},
                        {"a request due as the look ends", Machine::kCostInt + Machine::kCostPortIo},
                        {"a request pending with interrupts disabled", -1}};
  struct Seen {
    int answer = -1;
    word flags = 0;
    mach::ns_t took = -1, isr = -1;
  };
  for (const Case& c : cases) {
    Seen got[2];
    for (int quick = 0; quick < 2; ++quick) {
      TestMachine t;
      g_line = &t.ic;
      g_isr_at = -1;
      t.run([&](int, char**) {
        setvect(0x0C, isr_address(stamp_isr));
        if (c.due < 0) {
          disable();
          t.ic.set(true);
        }
        const mach::ns_t start = t.m.clock.now();
        if (c.due >= 0) t.m.clock.schedule_at(start + c.due, [&] { t.ic.set(true); });
        Seen& s = got[quick];
        if (quick) {
          s.answer = bioskey(1);
        } else {
          union REGS r {};
          r.h.ah = 1;
          int86(0x16, &r, &r);
          s.answer = (r.x.flags & FLAG_ZERO) ? 0 : r.x.ax;
        }
        s.took = t.m.clock.now() - start;
        s.flags = getflags();
        s.isr = g_isr_at < 0 ? -1 : g_isr_at - start;
        enable();
        return 0;
      });
    }
    SCOPED_TRACE(c.name);
    EXPECT_GE(got[0].isr, 0) << "INT 16h took the interrupt inside the check";
    EXPECT_EQ(got[1].isr, got[0].isr);
    EXPECT_EQ(got[1].answer, got[0].answer);
    EXPECT_EQ(got[1].took, got[0].took);
    EXPECT_EQ(got[1].flags, got[0].flags);
  }
}

TEST(Seam, WaitingForWhatCanNeverHappenIsReported) {
  Machine m;
  mach::KeySource none{[] { return false; }, [] { return std::uint16_t(0); }, [] { return std::uint16_t(0); }};
  mach::BiosSettings bs;
  bs.timer_tick = false;
  mach::Bios bios(m, bs, none);
  mach::Dos dos(m, none);
  EXPECT_THROW(m.run_program([](int, char**) { return bioskey(0); }, {"X"}), mach::MachineError);
}

TEST(FnSplit, SplitsDosPaths) {
  struct Case {
    const char *path, *drive, *dir, *name, *ext;
  } cases[] = {
      {"C:\\WORK\\DATA.BIN", "C:", "\\WORK\\", "DATA", ".BIN"},
      {"wexlink.exe", "", "", "wexlink", ".exe"},
      {"a/b/longfilename.text", "", "a/b/", "longfile", ".tex"},
      {"NOEXT", "", "", "NOEXT", ""},
  };
  for (const auto& c : cases) {
    char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], ext[MAXEXT];
    fnsplit(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

}  // namespace
