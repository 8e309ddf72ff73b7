/* SVCCALL.COM: calls the board I/O service (INT F4h) that a resident TELSVC
 * provides, for the DOS program tests, and prints one line per call:
 * function, registers in, AX and the carry out, and the interrupt flag the
 * caller went on with (the service enables interrupts on every path). Then
 * how many paragraphs lie between the service's segment and this program's
 * own prefix. */
#include <stdio.h>

#include "platform/dos.h"

static void call(word fn, word dx, word ax, word cx, int interrupts) {
  union REGS r;
  r.x.ax = ax;
  r.x.bx = fn;
  r.x.cx = cx;
  r.x.dx = dx;
  r.x.si = r.x.di = 0;
  if (!interrupts) disable();
  int86(0xF4, &r, &r);
  word after = getflags();
  enable();
  printf("fn %u dx %04X ax %04X: ax %04X cf %u if %u\n", fn, dx, ax, r.x.ax, r.x.cflag & 1,
         (after & FLAG_INTERRUPT) ? 1 : 0);
}

extern "C" int dos16_main(int argc, char** argv) {
  farptr service = getvect(0xF4);
  if (service == 0) {
    printf("no service\n");
    return 1;
  }
  call(2, 0, 0, 0, 1);           /* not assigned */
  call(4, 0xFF10, 0x5500, 0, 1); /* nothing received */
  call(3, 0x1234, 0, 0, 1);      /* status of a port that is not serial port 1 */
  call(1, 0x3FF, 0x1234, 0, 1);  /* the UART's scratch register */
  call(0, 0x3FF, 0, 0, 0);       /* read back, called with interrupts off */
  printf("resident %u\n", (unsigned)(getpsp() - FP_SEG(service)));
  return 0;
}
