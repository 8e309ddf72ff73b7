// How fast WEXLINK's receive path runs on the emulated PC: a far end streams
// 1 MiB at 115200 bit/s into COM1, IRQ_ISR takes every byte from the 8250
// into the ring, and the main line takes them out with bufempty and getbuf,
// as the terminal loop and the transfers do. In virtual mode the stream
// needs about 91 s of machine time; the figure is how many of its bytes the
// emulation moves per wall second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "bench/benches.h"
#include "machine/pc/pc_machine.h"
#include "terminal/rxbuffer.h"
#include "terminal/settings.h"
#include "terminal/uart8250.h"
#include "tests/support/wexlink_receive.h"

void bench_rxpath() {
  using namespace wexlink;
  constexpr std::uint32_t kTotal = 1024 * 1024;

  mach::PcMachine m;
  mach::LineFormat f;
  f.bits_per_second = 115200;
  const mach::ns_t frame = f.frame_time();
  std::function<void(std::uint32_t)> feed = [&](std::uint32_t n) {
    m.com1.receive(static_cast<std::uint8_t>(n * 7 + (n >> 8)), f);
    if (n + 1 < kTotal) m.clock.schedule_in(frame, [&feed, n] { feed(n + 1); });
  };

  std::uint32_t got = 0, wrong = 0;
  auto t0 = std::chrono::steady_clock::now();
  m.run_program(
      [&](int, char**) {
        testsupport::open_wexlink_receive(1);  // as start-up opens it, at 115200 bit/s

        m.clock.schedule_in(frame, [&] { feed(0); });
        word quiet = ticker;
        while (got < kTotal && static_cast<word>(ticker - quiet) < 18) {
          if (!bufempty()) {
            std::uint32_t n = got++;
            if (getbuf() != static_cast<std::uint8_t>(n * 7 + (n >> 8))) wrong++;
            quiet = ticker;
          }
        }

        unhookport();
        return 0;
      },
      {"C:\\WEXLINK.EXE"});
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double virt = static_cast<double>(m.clock.now()) / mach::kNsPerSec;

  if (got != kTotal || wrong != 0 || droppedbytes.raw() != 0)
    std::printf("receive path: %lu of %lu bytes delivered, %lu out of place, %lu dropped\n",
                static_cast<unsigned long>(got), static_cast<unsigned long>(kTotal), static_cast<unsigned long>(wrong),
                droppedbytes.raw());
  // The line itself carries 11520 bytes a second; tests and transfers in
  // virtual mode should run at least ten times faster than that.
  report("receive path 1 MiB at 115200 bit/s, bytes per wall s", got / wall, "B/s", 115200, true);
  report("receive path 1 MiB at 115200 bit/s, virtual s per wall s", virt / wall, "x", 10, true);
}
