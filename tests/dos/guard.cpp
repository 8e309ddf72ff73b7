/* GUARD.COM [on]: the Ctrl-Break and critical-error handlers of the DOS
 * build, for the DOS program tests. Prints the vectors 23h and 24h as
 * "23 SSSS:OOOO 24 SSSS:OOOO" and the program's own segment. With "on" it
 * first installs the handlers as WEXLINK.COM and TELDEMO.COM do, then
 * raises Ctrl-Break (INT 23h) and a critical error (INT 24h, a write fault
 * on drive A:) and prints that the first came back and what the second
 * answered; the handlers go when it ends. */
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "platform/dos16/dos16.h"

static void vectors(void) {
  farptr b = getvect(0x23), c = getvect(0x24);
  printf("23 %04X:%04X 24 %04X:%04X seg %04X\n", FP_SEG(b), FP_OFF(b), FP_SEG(c), FP_OFF(c), dos16_seg());
}

extern "C" int dos16_main(int argc, char** argv) {
  union REGS r;
  if (argc < 2 || strcmp(argv[1], "on") != 0) {
    vectors();
    return 0;
  }
  dos16_guard();
  vectors();
  r.x.ax = 0;
  int86(0x23, &r, &r);
  printf("break: carried on\n");
  r.x.ax = 0x3900; /* a write (bit 0), fail, retry and ignore allowed, drive A: */
  r.x.di = 0x000A; /* write fault */
  int86(0x24, &r, &r);
  printf("critical error: al %02X\n", r.x.ax & 0xFF);
  return 0;
}
