// Arbitrary bytes arriving on the line to rcvfile, in virtual time.
//
// The input is a script for the far end, started by the PC's first NAK:
// bytes go on the line back to back at 115200 bit/s; 0xFF introduces a
// command: 0xFF 0x00 is a literal 0xFF, 0xFF n (n 0x01-0x7F) a pause of n
// ticks, 0xFF n (n 0x80-0xFF) the Esc key; forty ticks after the script
// Esc is pressed twice. After the run:
// - the file holds whole blocks only, never more than 128 bytes per ACK the
//   PC sent, and its i-th block is the data of a well-formed block numbered
//   i+1 (modulo 256) that arrived on the line;
// - the PC sent only NAK, ACK and CAN; CANs only as one burst of five at the end;
// - a result of 1 came with two EOTs on the line and ends with the PC's NAK
//   (asking about the first) and ACK (taking the repeated one);
// - the receive ring holds no more unread bytes than ever arrived.
#include <algorithm>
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
  std::fprintf(stderr, "xmodem_rx_fuzz: %s (%ld)\n", what, got);
  std::abort();
}

// Where in the delivered stream a well-formed block numbered n carries data.
bool arrived_as_block(const Bytes& line, std::uint8_t n, const std::uint8_t* data) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 128; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  Bytes want{xmtest::kSoh, n, static_cast<std::uint8_t>(255 - n)};
  want.insert(want.end(), data, data + 128);
  want.push_back(sum);
  return std::search(line.begin(), line.end(), want.begin(), want.end()) != line.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  xmtest::Rig rig;
  Bytes line;  // every byte put on the line, in order
  bool started = false;

  rig.peer.on_byte = [&](std::uint8_t b) {
    if (started || b != xmtest::kNak) return;
    started = true;
    const mach::ns_t frame = 86806;  // 10 bits at 115200 bit/s
    const mach::ns_t tick = mach::TimerTick::tick_offset(1);
    mach::ns_t t = rig.m.clock.now();
    for (std::size_t i = 0; i < size; ++i) {
      std::uint8_t v = data[i];
      if (v == 0xFF && i + 1 < size) {
        std::uint8_t cmd = data[++i];
        if (cmd >= 0x80) {
          rig.esc_at(t);
          continue;
        }
        if (cmd != 0) {
          t += cmd * tick;
          continue;
        }
      }
      rig.peer.send_at(t, {v});
      line.push_back(v);
      t += frame;
    }
    // Forty ticks after the script the user gives up, so that a run does not
    // wait out ten block waits.
    rig.esc_at(t + 40 * tick);
    rig.esc_at(t + 40 * tick);
  };

  FILE* f = std::tmpfile();
  if (!f) fail("no temporary file", 0);
  int result = -1;
  rig.run(
      [&] {
        result = wexlink::rcvfile(f);
        // what the UART still holds leaves the line, as it would while the program goes on
        while (!wexlink::_8250_xmtrdone(&wexlink::iop1)) {
        }
      },
      1);

  long len = std::ftell(f);
  std::vector<std::uint8_t> file(static_cast<std::size_t>(len > 0 ? len : 0));
  std::rewind(f);
  if (!file.empty() && std::fread(file.data(), 1, file.size(), f) != file.size()) fail("file unreadable", len);
  std::fclose(f);

  const Bytes& sent = rig.peer.got;
  long acks = std::count(sent.begin(), sent.end(), xmtest::kAck);
  long cans = std::count(sent.begin(), sent.end(), xmtest::kCan);
  for (auto b : sent)
    if (b != xmtest::kNak && b != xmtest::kAck && b != xmtest::kCan)
      fail("the PC sent a byte other than NAK, ACK, CAN", b);
  if (cans != 0 && cans != 5) fail("CANs not a burst of five", cans);
  if (cans && !std::all_of(sent.end() - 5, sent.end(), [](std::uint8_t b) { return b == xmtest::kCan; }))
    fail("something sent after the CANs", 0);

  if (len % 128) fail("file length not whole blocks", len);
  if (len > 128 * acks) fail("file longer than 128 bytes per ACK", len);
  for (long i = 0; i * 128 < len; ++i) {
    if (!arrived_as_block(line, static_cast<std::uint8_t>(i + 1), &file[static_cast<std::size_t>(i) * 128]))
      fail("file block not received as a good block of its number", i);
  }

  if (result == 1) {
    if (sent.size() < 2 || sent.back() != xmtest::kAck || sent[sent.size() - 2] != xmtest::kNak)
      fail("success without a final NAK and ACK", 0);
    if (std::count(line.begin(), line.end(), xmtest::kEot) < 2) fail("success without a repeated EOT", 0);
    if (cans) fail("success after CANs", cans);
  } else if (result != 0) {
    fail("result neither 0 nor 1", result);
  }

  unsigned unread = static_cast<std::uint8_t>(wexlink::inbufi.raw() - wexlink::inbufx);
  if (unread > line.size()) fail("ring holds more unread bytes than arrived", static_cast<long>(unread));
  return 0;
}
