// Received bytes through the escape sequence handler and the console writer.
//
// Every input byte goes through wexlink::ansi() and the text it returns is
// written with cputs in the terminal window (rows 1-24), as the terminal loop
// does, inside a fresh PcMachine. After every byte:
// - ansiindex lies inside ansibuf (0..8, room for the byte and its zero),
//   ansibuf holds a zero byte, and outside a sequence ansiindex is 0;
// - the returned text is ansibuf or empty, empty while a sequence is open;
// - the cursor is inside the window, and the CRTC shows it there;
// - the status row 25 holds exactly what it held before the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/pc/pc_machine.h"
#include "terminal/ansi.h"
#include "terminal/console.h"

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;  // the terminal window
constexpr std::uint8_t kStatusAttr = 0x70;
constexpr std::uint32_t kStatusRow = 0xB8000 + 24 * kCols * 2;  // row 25 in display memory

// What row 25 holds during the run: a recognisable line in the status attribute.
std::uint8_t status_ch(int col) { return static_cast<std::uint8_t>('A' + (col - 1) % 26); }

[[noreturn]] void fail(std::size_t at, const char* what, long got) {
  std::fprintf(stderr, "ansi_fuzz: after input byte %zu: %s (got %ld)\n", at, what, got);
  std::abort();
}

void check_state(const mach::PcMachine& m, const std::uint8_t (&status)[2 * kCols], std::size_t at, const char* text) {
  using namespace wexlink;
  if (ansiindex < 0 || ansiindex > 8) fail(at, "ansiindex outside ansibuf", ansiindex);
  if (!std::memchr(ansibuf, 0, sizeof ansibuf)) fail(at, "ansibuf holds no zero byte", 0);
  if (!inescape && ansiindex != 0) fail(at, "ansiindex not 0 outside a sequence", ansiindex);
  if (text != ansibuf && *text != 0) fail(at, "returned text neither ansibuf nor empty", 0);
  if (inescape && *text != 0) fail(at, "text returned while a sequence is open", static_cast<long>(std::strlen(text)));
  if (std::strlen(text) > 9) fail(at, "returned text longer than 9 bytes", static_cast<long>(std::strlen(text)));

  int x = wherex(), y = wherey();
  if (x < 1 || x > kCols) fail(at, "cursor column outside the window", x);
  if (y < 1 || y > kRows) fail(at, "cursor row outside the window", y);
  long crtc = m.crtc.cursor_offset();
  if (crtc != (y - 1) * kCols + (x - 1)) fail(at, "CRTC cursor differs from the console's", crtc);

  if (std::memcmp(m.mem.data() + kStatusRow, status, sizeof status) != 0) {
    for (int col = 1; col <= kCols; ++col) {
      if (m.screen.ch(col, 25) != status_ch(col) || m.screen.attr(col, 25) != kStatusAttr)
        fail(at, "row 25 changed at column", col);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mach::PcMachine m;
  std::uint8_t status[2 * kCols];
  for (int col = 1; col <= kCols; ++col) {
    status[2 * (col - 1)] = status_ch(col);
    status[2 * (col - 1) + 1] = kStatusAttr;
  }
  std::memcpy(m.mem.data() + kStatusRow, status, sizeof status);
  m.run_program(
      [&](int, char**) {
        // The state a run of the terminal starts with.
        wexlink::inescape = 0;
        wexlink::ansiindex = 0;
        wexlink::savedx = 1;
        wexlink::savedy = 1;
        wexlink::ansibuf[0] = 0;
        wexlink::window(1, 1, kCols, kRows);
        wexlink::textattr(7);
        for (std::size_t i = 0; i < size; ++i) {
          const char* text = wexlink::ansi(data[i]);
          check_state(m, status, i, text);
          wexlink::cputs(text);
          check_state(m, status, i, text);
        }
        return 0;
      },
      {"C:\\WEXLINK.EXE"});
  return 0;
}
