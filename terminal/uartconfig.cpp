/* The port settings that WEXLINK saves at start-up and puts back at exit,
 * and the paced sending of a command line to the far end. */
#include "terminal/settings.h"
#include "terminal/uart8250.h"

namespace wexlink {

uartconfig _8250_config;

/* Opens a divisor latch window with interrupts as they are: called only
 * while the port's receive interrupt cannot be delivered. */
void _8250_getconfig(ioport* p) {
  _8250_config.ier = inportb((word)(p->base + UART_IER));
  _8250_config.lcr = inportb((word)(p->base + UART_LCR));
  _8250_config.mcr = inportb((word)(p->base + UART_MCR));
  outportb((word)(p->base + UART_LCR), (byte)(_8250_config.lcr | LCR_DLAB));
  _8250_config.dll = inportb((word)(p->base + UART_DLL));
  _8250_config.dlm = inportb((word)(p->base + UART_DLM));
  outportb((word)(p->base + UART_LCR), (byte)(_8250_config.lcr & ~LCR_DLAB));
}

/* The divisor first, then MCR and LCR exactly as found, and IER last, so
 * the port raises no interrupt before the rest is back. */
void _8250_setconfig(ioport* p) {
  outportb((word)(p->base + UART_LCR), (byte)(_8250_config.lcr | LCR_DLAB));
  outportb((word)(p->base + UART_DLL), _8250_config.dll);
  outportb((word)(p->base + UART_DLM), _8250_config.dlm);
  outportb((word)(p->base + UART_LCR), (byte)(_8250_config.lcr & ~LCR_DLAB));
  outportb((word)(p->base + UART_MCR), _8250_config.mcr);
  outportb((word)(p->base + UART_LCR), _8250_config.lcr);
  outportb((word)(p->base + UART_IER), _8250_config.ier);
}

/* Sends a string the way a user would type it: the far end's line input
 * gets chardelay ms before every character, the first included. Returns
 * once the last character is in THR, not when it has left the line. */
void _8250_puts(ioport* p, const char* s) {
  while (*s) {
    while (!_8250_xmtrready(p)) {
    }
    if (chardelay > 0) delay((unsigned)chardelay);
    _8250_putc(p, (byte)*s);
    s++;
  }
}

}  // namespace wexlink
