/* The receive side of the serial line.
 *
 * IRQ_ISR is the only producer of inbuf and the only writer of inbufi; the
 * main line takes bytes out through bufempty, getbuf and flushbuf, the only
 * writers of inbufx, each with interrupts disabled around its access to
 * the positions. The ring holds at most 255 unread bytes (inbufi == inbufx
 * means empty); a byte that arrives while 255 wait is read from the UART
 * and counted in droppedbytes but not stored, so the bytes already waiting
 * are never overwritten.
 *
 * timer_ISR is the only writer of ticker: one count per BIOS timer tick,
 * then the tick goes on to the routine that was hooked before. */
#include "terminal/rxbuffer.h"

#include "terminal/settings.h"
#include "terminal/uart8250.h"

namespace wexlink {

#define PIC_CMD 0x20   /* 8259A command port */
#define PIC_MASK 0x21  /* 8259A interrupt mask register */
#define PIC_EOI 0x20   /* non-specific end of interrupt */
#define TIMERVECT 0x1C /* BIOS user tick, called at each timer tick */

byte inbuf[256];
intshared<byte> inbufi;
byte inbufx;
intshared<word> ticker;
intshared<unsigned long> droppedbytes;

/* One interrupt, one received byte: the port enables only the received
 * data interrupt. Runs with interrupts disabled throughout. */
void IRQ_ISR(INTREGS* r) {
  byte c;
  byte i;

  c = _8250_getc(&iop1);
  i = inbufi.raw();
  if ((byte)(i + 1) != inbufx) {
    inbuf[i] = c;
    inbufi = (byte)(i + 1);
  } else {
    droppedbytes = droppedbytes.raw() + 1;
  }
  outportb(PIC_CMD, PIC_EOI);
}

/* Counts the tick before the routine hooked earlier sees it, and calls that
 * routine the way the tick interrupt would, flags stacked first. */
void timer_ISR(INTREGS* r) {
  ticker = (word)(ticker.raw() + 1);
  chainintr(oldtimervect, r);
}

/* Sets (on) or clears the 8259A mask bit of a line given by its vector
 * number, 8 to 15, leaving the other lines as they are. */
static void setmask(word vector, int on) {
  byte m;

  if (vector < 8 || vector > 15) return;
  disable();
  m = inportb(PIC_MASK);
  if (on)
    m = (byte)(m | (1 << (vector - 8)));
  else
    m = (byte)(m & ~(1 << (vector - 8)));
  outportb(PIC_MASK, m);
  enable();
}

void mask(word vector) { setmask(vector, 1); }
void unmask(word vector) { setmask(vector, 0); }

byte bufempty(void) {
  byte empty;

  disable();
  empty = (byte)(inbufx == inbufi);
  enable();
  return empty;
}

/* Callers ask bufempty first. On an empty buffer it returns 0 and leaves
 * the positions alone, so that a stray call cannot make 255 stale bytes
 * appear unread. */
byte getbuf(void) {
  byte c = 0;

  disable();
  if (inbufx != inbufi) {
    c = inbuf[inbufx];
    inbufx = (byte)(inbufx + 1);
  }
  enable();
  return c;
}

void flushbuf(void) {
  disable();
  inbufx = inbufi;
  enable();
}

/* Whether the line's mask bit was set when hookport found it. */
static byte linewasmasked;

void hookport(void) {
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

void unhookport(void) {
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

}  // namespace wexlink
