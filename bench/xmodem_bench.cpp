// XMODEM over the emulated line: how much of the line's byte rate the
// transfers turn into file bytes (virtual time, 115200 bit/s), and how fast
// the emulation runs a 1 MiB download in wall time.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/benches.h"
#include "terminal/xmodem.h"
#include "tests/support/xmodem_link.h"

namespace {

constexpr double kLineBytesPerSec = 115200.0 / 10;  // 8N1: ten bits a byte

struct Run {
  double virtual_s = 0;  // from the first NAK to the end of the transfer
  double wall_s = 0;
  bool ok = false;
};

// Downloads data at 115200 bit/s into a temporary file.
Run download(const std::string& data) {
  Run r;
  xmtest::Rig rig;
  xmtest::XSender tx(rig.peer, data);
  FILE* f = std::tmpfile();
  if (!f) return r;
  mach::ns_t begin = 0, end = 0;
  auto t0 = std::chrono::steady_clock::now();
  rig.run(
      [&] {
        wexlink::rcvfile(f);
        end = rig.m.clock.now();
      },
      1);
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  begin = rig.peer.got_at.empty() ? 0 : rig.peer.got_at[0];
  r.virtual_s = static_cast<double>(end - begin) / mach::kNsPerSec;
  r.ok = tx.done && std::ftell(f) == static_cast<long>(xmtest::padded(data).size());
  std::fclose(f);
  return r;
}

// Uploads data at 115200 bit/s to a far-end receiver that asks at once.
Run upload(const std::string& data) {
  Run r;
  xmtest::Rig rig;
  xmtest::XReceiver rx(rig.peer);
  FILE* f = std::tmpfile();
  if (!f) return r;
  std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  rx.start_at(xmtest::at_tick(1));
  mach::ns_t end = 0;
  auto t0 = std::chrono::steady_clock::now();
  rig.run(
      [&] {
        wexlink::sendfile(f);
        end = rig.m.clock.now();
      },
      1);
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.virtual_s = static_cast<double>(end - xmtest::at_tick(1)) / mach::kNsPerSec;
  r.ok = rx.done && rx.data.size() >= data.size();
  std::fclose(f);
  return r;
}

}  // namespace

void bench_xmodem() {
  const std::string data = xmtest::pattern(256 * 1024, 3);
  Run d = download(data);
  if (!d.ok) std::printf("xmodem download did not complete\n");
  report("xmodem download at 115200, file bytes/s over line bytes/s",
         static_cast<double>(data.size()) / d.virtual_s / kLineBytesPerSec, "ratio", 0.95, true);
  Run u = upload(data);
  if (!u.ok) std::printf("xmodem upload did not complete\n");
  report("xmodem upload at 115200, file bytes/s over line bytes/s",
         static_cast<double>(data.size()) / u.virtual_s / kLineBytesPerSec, "ratio", 0.95, true);

  const std::string mib = xmtest::pattern(1024 * 1024, 4);
  Run big = download(mib);
  if (!big.ok) std::printf("xmodem 1 MiB download did not complete\n");
  report("xmodem 1 MiB download at 115200 (virtual mode), wall time", big.wall_s, "s", 0.5, false);
}
