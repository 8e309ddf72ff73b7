/* Register-level driver for one 8250-family UART of the PC.
 *
 * Every operation takes the port descriptor first. The setters disable
 * processor interrupts around their register accesses and enable them
 * unconditionally afterwards; _8250_init, the status reads, _8250_putc,
 * _8250_getc, _8250_getconfig, _8250_setconfig and _8250_puts leave the
 * interrupt flag alone. _8250_puts, _8250_getconfig and _8250_setconfig live
 * in the terminal module, the rest in uart8250.cpp. */
#ifndef TERMINAL_UART8250_H
#define TERMINAL_UART8250_H

#include "platform/dos.h"

namespace wexlink {

typedef struct {
  word base;   /* the UART's first register */
  byte vector; /* interrupt vector number of its line: IRQ + 8 */
} ioport;

/* The port settings saved by _8250_getconfig: IER, LCR, MCR, DLL, DLM. */
typedef struct {
  byte ier, lcr, mcr, dll, dlm;
} uartconfig;
extern uartconfig _8250_config;

/* register offsets and bits */
#define UART_RBR 0
#define UART_THR 0
#define UART_DLL 0
#define UART_IER 1
#define UART_DLM 1
#define UART_IIR 2
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5
#define UART_MSR 6
#define LCR_DLAB 0x80
#define LCR_BREAK 0x40
#define MCR_DTR 0x01
#define MCR_RTS 0x02
#define MCR_OUT2 0x08
#define MCR_LOOP 0x10
#define LSR_DR 0x01
#define LSR_THRE 0x20
#define LSR_TEMT 0x40

void _8250_init(ioport* p, word divisor, byte databits, byte parity, byte stopbits, byte msi, byte lsi, byte thri,
                byte rdi);
void _8250_setbaud(ioport* p, word divisor);
void _8250_setdatabits(ioport* p, byte n);
void _8250_setparity(ioport* p, byte code);
void _8250_setstopbits(ioport* p, byte n);
void _8250_setinterrupts(ioport* p, byte msi, byte lsi, byte thri, byte rdi);
void _8250_enable(ioport* p);
void _8250_disable(ioport* p);
void _8250_RTSon(ioport* p);
void _8250_RTSoff(ioport* p);
void _8250_DTRon(ioport* p);
void _8250_DTRoff(ioport* p);
void _8250_loopenable(ioport* p);
void _8250_loopdisable(ioport* p);
void _8250_setbreak(ioport* p);
void _8250_clearbreak(ioport* p);
byte _8250_getlinestatus(ioport* p);
byte _8250_getmodemstatus(ioport* p);
byte _8250_rcvrready(ioport* p);
byte _8250_xmtrready(ioport* p);
byte _8250_xmtrdone(ioport* p);
void _8250_putc(ioport* p, byte c);
byte _8250_getc(ioport* p);
void _8250_getconfig(ioport* p);
void _8250_setconfig(ioport* p);
void _8250_puts(ioport* p, const char* s);

}  // namespace wexlink

#endif
