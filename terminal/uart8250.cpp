/* Register-level driver for one 8250-family UART of the PC.
 *
 * The setters change the line format, the interrupt enables and the modem
 * control lines with processor interrupts disabled, so that the receive
 * interrupt handler, which reads RBR on the same port, never runs while the
 * divisor latch hides it or while a register is half rewritten. They enable
 * interrupts again unconditionally: they are called with interrupts enabled.
 * The status reads, _8250_putc and _8250_getc are single port accesses and
 * leave the interrupt flag alone; _8250_getc runs inside the receive
 * handler. */
#include "terminal/uart8250.h"

namespace wexlink {

/* Reads a register of the port. */
static byte rdreg(ioport* p, word offset) { return inportb((word)(p->base + offset)); }

/* Writes a register of the port. */
static void wrreg(ioport* p, word offset, byte value) { outportb((word)(p->base + offset), value); }

/* Read-modify-write of one register with interrupts disabled:
 * reg = (reg & keep) | set. */
static void setbits(ioport* p, word offset, byte keep, byte set) {
  byte v;

  disable();
  v = rdreg(p, offset);
  wrreg(p, offset, (byte)((v & keep) | set));
  enable();
}

void _8250_init(ioport* p, word divisor, byte databits, byte parity, byte stopbits, byte msi, byte lsi, byte thri,
                byte rdi) {
  _8250_setbaud(p, divisor);
  _8250_setdatabits(p, databits);
  _8250_setparity(p, parity);
  _8250_setstopbits(p, stopbits);
  _8250_setinterrupts(p, msi, lsi, thri, rdi);
  /* Clear whatever the port had pending: line status, a received byte,
   * the interrupt identification and the modem status deltas. */
  (void)rdreg(p, UART_LSR);
  (void)rdreg(p, UART_RBR);
  (void)rdreg(p, UART_IIR);
  (void)rdreg(p, UART_MSR);
}

void _8250_setbaud(ioport* p, word divisor) {
  byte lcr;

  /* No receive interrupt may run while DLAB is set: offset 0 is then the
   * divisor latch and not RBR. */
  disable();
  lcr = rdreg(p, UART_LCR);
  wrreg(p, UART_LCR, (byte)(lcr | LCR_DLAB));
  wrreg(p, UART_DLL, (byte)(divisor & 0xFF));
  wrreg(p, UART_DLM, (byte)(divisor >> 8));
  lcr = rdreg(p, UART_LCR);
  wrreg(p, UART_LCR, (byte)(lcr & ~LCR_DLAB));
  enable();
}

void _8250_setdatabits(ioport* p, byte n) { setbits(p, UART_LCR, 0xFC, (byte)((n - 5) & 0x03)); }

/* Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space. Mark and space are
 * the stick parity bit (LCR bit 5) with even select clear or set; the other
 * codes clear it, so that stick parity never stays on from an earlier call.
 * A code above 4 names no parity and changes nothing. */
void _8250_setparity(ioport* p, byte code) {
  if (code > 4) {
    /* Still returns with interrupts enabled, as every setter does. */
    disable();
    enable();
    return;
  }
  setbits(p, UART_LCR, 0xC7, (byte)(code == 0 ? 0 : ((code - 1) << 4) | 0x08));
}

void _8250_setstopbits(ioport* p, byte n) { setbits(p, UART_LCR, 0xFB, (byte)(((n - 1) << 2) & 0x04)); }

void _8250_setinterrupts(ioport* p, byte msi, byte lsi, byte thri, byte rdi) {
  byte ier = 0;

  if (msi) ier |= 0x08;
  if (lsi) ier |= 0x04;
  if (thri) ier |= 0x02;
  if (rdi) ier |= 0x01;
  disable();
  wrreg(p, UART_IER, ier);
  enable();
}

void _8250_enable(ioport* p) { setbits(p, UART_MCR, 0xFF, MCR_OUT2); }
void _8250_disable(ioport* p) { setbits(p, UART_MCR, (byte)~MCR_OUT2, 0); }
void _8250_RTSon(ioport* p) { setbits(p, UART_MCR, 0xFF, MCR_RTS); }
void _8250_RTSoff(ioport* p) { setbits(p, UART_MCR, (byte)~MCR_RTS, 0); }
void _8250_DTRon(ioport* p) { setbits(p, UART_MCR, 0xFF, MCR_DTR); }
void _8250_DTRoff(ioport* p) { setbits(p, UART_MCR, (byte)~MCR_DTR, 0); }
void _8250_loopenable(ioport* p) { setbits(p, UART_MCR, 0xFF, MCR_LOOP); }
void _8250_loopdisable(ioport* p) { setbits(p, UART_MCR, (byte)~MCR_LOOP, 0); }
void _8250_setbreak(ioport* p) { setbits(p, UART_LCR, 0xFF, LCR_BREAK); }
void _8250_clearbreak(ioport* p) { setbits(p, UART_LCR, (byte)~LCR_BREAK, 0); }

byte _8250_getlinestatus(ioport* p) { return rdreg(p, UART_LSR); }
byte _8250_getmodemstatus(ioport* p) { return rdreg(p, UART_MSR); }
byte _8250_rcvrready(ioport* p) { return (byte)(rdreg(p, UART_LSR) & LSR_DR); }
byte _8250_xmtrready(ioport* p) { return (byte)(rdreg(p, UART_LSR) & LSR_THRE); }
byte _8250_xmtrdone(ioport* p) { return (byte)(rdreg(p, UART_LSR) & LSR_TEMT); }

void _8250_putc(ioport* p, byte c) { wrreg(p, UART_THR, c); }
byte _8250_getc(ioport* p) { return rdreg(p, UART_RBR); }

}  // namespace wexlink
