/* The receive side of the serial line: the 256-byte ring that IRQ_ISR fills,
 * the three operations that take bytes out, the tick counter that times
 * every transfer limit, the line's mask bit at the 8259A, and putting all
 * of it in place and taking it away again. */
#ifndef TERMINAL_RXBUFFER_H
#define TERMINAL_RXBUFFER_H

#include "platform/dos.h"
#include "platform/intshared.h"

namespace wexlink {

extern byte inbuf[256];
extern intshared<byte> inbufi;                /* where IRQ_ISR stores the next byte */
extern byte inbufx;                           /* where the next byte is taken from */
extern intshared<word> ticker;                /* timer ticks since start, wrapping at 65536 */
extern intshared<unsigned long> droppedbytes; /* bytes IRQ_ISR could not store */

void IRQ_ISR(INTREGS* r);
void timer_ISR(INTREGS* r);
void mask(word vector);
void unmask(word vector);
byte bufempty(void);
byte getbuf(void);
void flushbuf(void);
/* Opens iop1 at bauddiv with the receive path in place: empty buffer,
 * IRQ_ISR on the line's vector, timer_ISR on the user tick, the line
 * unmasked, the UART's interrupt on. unhookport undoes it all, leaving the
 * vectors, the mask bit and the UART's settings as hookport found them. */
void hookport(void);
void unhookport(void);

}  // namespace wexlink

#endif
