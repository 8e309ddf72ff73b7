// WEXLINK's receive path as its start-up opens it, for tests and benchmarks
// that drive it directly: run as the program's code.
#pragma once

#include "terminal/rxbuffer.h"
#include "terminal/settings.h"
#include "terminal/uart8250.h"

namespace testsupport {

// COM1 (0x3F8, IRQ 4 on vector 0x0C) at 115200 / divisor bit/s, the ring
// empty and nothing dropped, then the port and the tick hooked.
inline void open_wexlink_receive(word divisor) {
  using namespace wexlink;
  iop1 = {0x3F8, 0x0C};
  bauddiv = static_cast<short>(divisor);
  inbufi = 0;
  inbufx = 0;
  droppedbytes = 0;
  hookport();
}

}  // namespace testsupport
