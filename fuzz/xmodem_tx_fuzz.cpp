// sendfile against arbitrary replies, in virtual time.
//
// The first two input bytes give the length of the file sent (modulo
// 1500); the rest is the far end's script, in chunks: the first chunk goes on
// the line at once, each further one when the PC has sent a whole block or
// an EOT. Bytes go back to back at 115200 bit/s; 0xFF introduces a command:
// 0xFF 0x00 a literal 0xFF, 0xFF n (0x01-0x7F) a pause of n ticks, 0xFF n
// (0x80-0xBF) the Esc key, 0xFF n (0xC0-0xFF) the end of a chunk; forty
// ticks after the last chunk Esc is pressed. After the run:
// - the PC sent only whole, well-formed blocks, EOTs and CANs;
// - the blocks are numbered 1, 2, 3, ... (modulo 256), each either the next
//   one or the same block again byte for byte, and the j-th carries the
//   file's j-th 128 bytes padded with SUB;
// - an EOT only after the block that holds the end of the file;
// - CANs only as one burst of five at the very end;
// - a result of 1 only after an EOT and without CANs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminal/xmodem.h"
#include "tests/support/xmodem_link.h"

namespace {

using xmtest::Bytes;

[[noreturn]] void fail(const char* what, long got) {
  std::fprintf(stderr, "xmodem_tx_fuzz: %s (%ld)\n", what, got);
  std::abort();
}

struct Script {
  std::vector<std::vector<std::pair<int, std::uint8_t>>> chunks;  // (kind, value): 0 byte, 1 pause, 2 Esc
};

Script parse(const std::uint8_t* data, std::size_t size) {
  Script s;
  s.chunks.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t v = data[i];
    if (v == 0xFF && i + 1 < size) {
      std::uint8_t cmd = data[++i];
      if (cmd >= 0xC0) {
        s.chunks.emplace_back();
        continue;
      }
      if (cmd >= 0x80) {
        s.chunks.back().push_back({2, 0});
        continue;
      }
      if (cmd != 0) {
        s.chunks.back().push_back({1, cmd});
        continue;
      }
    }
    s.chunks.back().push_back({0, v});
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 16384) return 0;
  std::size_t len = (data[0] | (data[1] << 8)) % 1500;
  Script script = parse(data + 2, size - 2);
  std::string content = xmtest::pattern(len, data[0]);

  FILE* f = std::tmpfile();
  if (!f) fail("no temporary file", 0);
  if (std::fwrite(content.data(), 1, content.size(), f) != content.size()) fail("file not written", 0);
  std::rewind(f);

  xmtest::Rig rig;
  std::size_t next = 0;
  auto play = [&] {
    if (next >= script.chunks.size()) return;
    const mach::ns_t frame = 86806;  // 10 bits at 115200 bit/s
    const mach::ns_t tick = mach::TimerTick::tick_offset(1);
    mach::ns_t t = rig.m.clock.now() + mach::kNsPerMs;
    for (auto [kind, v] : script.chunks[next]) {
      if (kind == 0) {
        rig.peer.send_at(t, {v});
        t += frame;
      } else if (kind == 1) {
        t += v * tick;
      } else {
        rig.esc_at(t);
      }
    }
    // Forty ticks after the last chunk the user gives up, so that a run does
    // not wait out the reply wait.
    if (++next == script.chunks.size()) rig.esc_at(t + 40 * tick);
  };
  std::size_t pos = 0;  // position in the block being sent, 0 between blocks
  rig.peer.on_byte = [&](std::uint8_t b) {
    if (pos == 0) {
      if (b == xmtest::kSoh) {
        pos = 1;
      } else if (b == xmtest::kEot) {
        play();
      }
      return;
    }
    if (++pos == 132) {
      pos = 0;
      play();
    }
  };

  int result = -1;
  rig.m.clock.schedule_at(0, [&] { play(); });
  rig.run(
      [&] {
        result = wexlink::sendfile(f);
        // what the UART still holds leaves the line, as it would while the program goes on
        while (!wexlink::_8250_xmtrdone(&wexlink::iop1)) {
        }
      },
      1);
  std::fclose(f);

  // Walk through what the PC sent.
  const Bytes& sent = rig.peer.got;
  std::size_t last_block = len / 128;  // index of the block that holds the end of the file
  std::string padded = xmtest::padded(content);
  if (padded.size() == len) padded.append(128, static_cast<char>(xmtest::kSub));
  long distinct = 0;  // blocks sent so far, not counting repeats
  Bytes prev;
  bool eot = false;
  std::size_t i = 0;
  while (i < sent.size()) {
    std::uint8_t b = sent[i];
    if (b == xmtest::kCan) {
      if (sent.size() - i != 5) fail("CANs not a burst of five at the end", static_cast<long>(sent.size() - i));
      for (; i < sent.size(); ++i)
        if (sent[i] != xmtest::kCan) fail("something among the CANs", sent[i]);
      if (result != 0) fail("success after CANs", result);
      break;
    }
    if (b == xmtest::kEot) {
      if (distinct != static_cast<long>(last_block) + 1) fail("EOT before the end of the file was sent", distinct);
      eot = true;
      ++i;
      continue;
    }
    if (b != xmtest::kSoh) fail("byte outside a block", b);
    if (eot) fail("block after the EOT", 0);
    if (sent.size() - i < 132) fail("incomplete block", static_cast<long>(sent.size() - i));
    Bytes blk(sent.begin() + static_cast<std::ptrdiff_t>(i), sent.begin() + static_cast<std::ptrdiff_t>(i + 132));
    i += 132;
    if (blk == prev) continue;
    long j = distinct++;
    if (static_cast<std::size_t>(j) > last_block) fail("block beyond the end of the file", j);
    Bytes want = xmtest::block(static_cast<std::uint8_t>(j + 1), padded.substr(static_cast<std::size_t>(j) * 128, 128));
    if (blk != want) fail("block is not the file's next block", j);
    prev = blk;
  }
  if (result == 1 && !eot) fail("success without an EOT", 0);
  if (result != 0 && result != 1) fail("result neither 0 nor 1", result);
  return 0;
}
