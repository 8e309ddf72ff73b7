#include "terminal/windows.h"

#include "terminal/console.h"
#include "terminal/settings.h"

namespace wexlink {

short whichwindow;
short termx, termy;
short statx, staty;

void useterminalwindow(void) {
  if (whichwindow == 1) {
    statx = (short)wherex();
    staty = (short)wherey();
  }
  whichwindow = 0;
  window(1, 1, 80, 24);
  gotoxy(termx, termy);
  textattr(7);
}

void usestatuswindow(void) {
  if (whichwindow == 0) {
    termx = (short)wherex();
    termy = (short)wherey();
  }
  whichwindow = 1;
  window(1, 25, 80, 25);
  gotoxy(statx, staty);
  textattr(0x70);
}

void normalstatus(void) {
  usestatuswindow();
  gotoxy(1, 1);
  clreol();
  cprintf(" %s v1.0: ", programname);
  cputs("AltU-upload  AltD-download  AltC-clear screen  AltX-quit");
  useterminalwindow();
}

/* Reads a line typed by the user into buffer (LINELEN bytes), echoing it at
 * the cursor. Enter ends it with 1; Esc, any other control key, Delete, a
 * character above 126 or an extended key give it up with 0. A full buffer
 * refuses further characters with the bell. */
byte buildstring(char* buffer) {
  int count = 0;
  int c;

  buffer[0] = 0;
  for (;;) {
    while (!kbhit()) {
    }
    c = getch();
    if (c == 0) {
      getch();
      return 0;
    }
    if (c >= 32 && c <= 126) {
      if (count >= LINELEN - 1) {
        putch(7);
        continue;
      }
      buffer[count] = (char)c;
      buffer[count + 1] = 0;
      putch(c);
      count++;
    } else if (c == 8) {
      if (count > 0) {
        gotoxy(wherex() - 1, wherey());
        putch(' ');
        gotoxy(wherex() - 1, wherey());
        count--;
        buffer[count] = 0;
      }
    } else if (c == 13) {
      return 1;
    } else {
      return 0;
    }
  }
}

}  // namespace wexlink
