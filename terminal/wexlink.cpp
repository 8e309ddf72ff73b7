/* WEXLINK's entry point: start-up (board check, defaults, options, settings
 * file, serial port and vectors, screen), the terminal loop, and the exit
 * sequence that undoes every hook in reverse order. */
#include <stdio.h>
#include <string.h>

#include "common/boardid.h"
#include "platform/dos.h"
#include "terminal/ansi.h"
#include "terminal/console.h"
#include "terminal/rxbuffer.h"
#include "terminal/settings.h"
#include "terminal/startup.h"
#include "terminal/transfer.h"
#include "terminal/uart8250.h"
#include "terminal/wexlink.h"
#include "terminal/windows.h"

namespace wexlink {

#define KEY_ALTU 0x16
#define KEY_ALTD 0x20
#define KEY_ALTC 0x2E
#define KEY_ALTX 0x2D

static void splitownpath(const char* path) {
  char drive[MAXDRIVE];
  char dir[MAXDIR];
  char name[MAXFILE];
  char ext[MAXEXT];

  drive[0] = dir[0] = name[0] = ext[0] = 0;
  fnsplit(path, drive, dir, name, ext);
  strcpy(filename, name);
  strcpy(extension, ext);
  strcpy(programname, name);
}

/* One pass handles at most one received byte and one key. */
static void terminalloop(void) {
  byte quit = 0;
  int c;

  while (!quit) {
    if (!bufempty()) cputs(ansi(getbuf()));

    if (kbhit()) {
      c = getch();
      if (c != 0) {
        while (!_8250_xmtrready(&iop1)) {
        }
        _8250_putc(&iop1, (byte)c);
      } else {
        switch (getch()) {
          case KEY_ALTU:
            uploadfile();
            break;
          case KEY_ALTD:
            downloadfile();
            break;
          case KEY_ALTC:
            clrscr();
            break;
          case KEY_ALTX:
            quit = 1;
            break;
          default:
            break;
        }
      }
    }
  }
}

int main(int argc, char* argv[]) {
  word ident;

  if (getboardid(&ident) && ident == BOARD_WEXMOOR) {
    printf("This program is not for the Wexmoor");
    exit(1);
  }

  iop1.base = 0x3F8;
  iop1.vector = 0x0C;
  bauddiv = 12;
  xfrbauddiv = 12;
  chardelay = 10;
  uploadstring[0] = 0;
  downloadstring[0] = 0;

  splitownpath(argv[0]);
  parseoptions(argc, argv);
  readsettings();

  hookport();

  clrscr();
  whichwindow = 0;
  normalstatus();

  terminalloop();

  unhookport();

  window(1, 1, 80, 25);
  textattr(7);
  gotoxy(1, 25);
  clreol();
  return 0;
}

}  // namespace wexlink
