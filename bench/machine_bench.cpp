// How fast the emulated PC runs: virtual seconds per wall second for a
// program that polls a time-out, and for one that takes a 115200 bit/s byte
// stream through an interrupt handler.
#include <chrono>

#include "bench/benches.h"
#include "machine/pc/pc_machine.h"
#include "platform/dos.h"
#include "platform/intshared.h"

namespace {

intshared<word> g_ticks;
intshared<unsigned long> g_bytes;

void tick_isr(INTREGS*) { g_ticks = static_cast<word>(g_ticks.raw() + 1); }

void rx_isr(INTREGS*) {
  inportb(0x3F8);
  g_bytes = g_bytes.raw() + 1;
  outportb(0x20, 0x20);
}

double wall_seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void bench_machine() {
  {
    // A program that waits 3600 virtual seconds for ticks, polling a tick count.
    mach::PcMachine m;
    double virt = 0;
    double wall = wall_seconds([&] {
      m.run_program(
          [&](int, char**) {
            setvect(0x1C, isr_address(tick_isr));
            word target = static_cast<word>(18 * 3600);
            unsigned long seen = 0;
            word last = 0;
            while (seen < target) {
              word t = g_ticks;
              if (t != last) {
                seen++;
                last = t;
              }
            }
            return 0;
          },
          {"C:\\IDLE.EXE"});
      virt = static_cast<double>(m.clock.now()) / mach::kNsPerSec;
    });
    report("idle time-out poll, virtual s per wall s", virt / wall, "x", 1000, true);
  }
  {
    // A far end streaming 115200 bit/s into COM1; the program counts bytes in its handler.
    mach::PcMachine m;
    mach::LineFormat f;
    f.bits_per_second = 115200;
    const unsigned long total = 11520UL * 60;  // one minute of line time
    mach::ns_t frame = f.frame_time();
    std::function<void(unsigned long)> feed = [&](unsigned long n) {
      m.com1.receive(static_cast<std::uint8_t>(n), f);
      if (n + 1 < total) m.clock.schedule_in(frame, [&feed, n] { feed(n + 1); });
    };
    double virt = 0;
    double wall = wall_seconds([&] {
      m.run_program(
          [&](int, char**) {
            disable();
            setvect(0x0C, isr_address(rx_isr));
            enable();
            outportb(0x3FB, 0x80);
            outportb(0x3F8, 1);
            outportb(0x3F9, 0);
            outportb(0x3FB, 0x03);
            outportb(0x3F9, 0x01);
            outportb(0x3FC, 0x08);
            outportb(0x21, inportb(0x21) & ~0x10);
            m.clock.schedule_in(frame, [&] { feed(0); });
            while (g_bytes < total) {
            }
            return 0;
          },
          {"C:\\STREAM.EXE"});
      virt = static_cast<double>(m.clock.now()) / mach::kNsPerSec;
    });
    report("115200 bit/s receive stream, virtual s per wall s", virt / wall, "x", 200, true);
  }
}
