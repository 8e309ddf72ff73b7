// WEXLINK's settings as a fresh start leaves them, for tests and fuzz
// targets that run its start-up pieces again and again in one process.
#pragma once

#include <cstring>

#include "terminal/settings.h"

namespace testsupport {

inline void reset_wexlink_settings() {
  wexlink::iop1.base = 0x3F8;
  wexlink::iop1.vector = 0x0C;
  wexlink::bauddiv = 12;
  wexlink::xfrbauddiv = 12;
  wexlink::chardelay = 10;
  wexlink::uploadstring[0] = 0;
  wexlink::downloadstring[0] = 0;
  std::strcpy(wexlink::programname, "WEXLINK");
  std::strcpy(wexlink::filename, "WEXLINK");
  std::strcpy(wexlink::extension, ".EXE");
}

}  // namespace testsupport
