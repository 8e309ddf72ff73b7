#include "terminal/transfer.h"

#include "terminal/console.h"
#include "terminal/windows.h"

namespace wexlink {

/* Shows a message on the status line for two seconds. */
static byte statusmessage(const char *msg) {
  usestatuswindow();
  gotoxy(1, 1);
  clreol();
  cputs(msg);
  delay(2000);
  normalstatus();
  useterminalwindow();
  return 0;
}

byte uploadfile(void) { return statusmessage(" Error:  not available"); }

byte downloadfile(void) { return statusmessage(" Error:  not available"); }

}  // namespace wexlink
