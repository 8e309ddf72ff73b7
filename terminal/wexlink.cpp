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

#define TIMERVECT 0x1C
#define PIC_MASK 0x21

#define KEY_ALTU 0x16
#define KEY_ALTD 0x20
#define KEY_ALTC 0x2E
#define KEY_ALTX 0x2D

/* The line's bit in the interrupt controller's mask as found at start-up. */
static byte linewasmasked;

static void splitownpath(const char *path) {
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

static void hookport(void) {
  /* the receive buffer starts empty */
  flushbuf();

  _8250_getconfig(&iop1);
  _8250_init(&iop1, (word)bauddiv, 8, 0, 1, 0, 0, 0, 1);

  disable();
  oldirqvect = getvect(iop1.vector);
  setvect(iop1.vector, isr_address(IRQ_ISR));
  oldtimervect = getvect(TIMERVECT);
  setvect(TIMERVECT, isr_address(timer_ISR));
  enable();

  linewasmasked = (byte)((inportb(PIC_MASK) >> (iop1.vector - 8)) & 1);
  unmask(iop1.vector);
  _8250_enable(&iop1);
}

static void unhookport(void) {
  _8250_disable(&iop1);
  /* The line's bit goes back as it was found: on a machine whose second
   * interrupt controller hangs on line 2, setting a bit that was clear
   * would cut off lines 8 to 15. */
  if (linewasmasked) mask(iop1.vector);

  disable();
  setvect(iop1.vector, oldirqvect);
  enable();

  _8250_setconfig(&iop1);

  disable();
  setvect(TIMERVECT, oldtimervect);
  enable();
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

int main(int argc, char *argv[]) {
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
