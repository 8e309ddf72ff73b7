/* The board I/O service: software interrupt 0xF4. Function code in BX, port
 * in DX, data in AX, serial parameters in CX; the carry flag comes back
 * clear for done and set for refused (or, for receive byte, nothing
 * waiting). The handler enables interrupts first thing and returns with a
 * RETF 2, so the caller goes on with the carry it set and with interrupts
 * enabled on every path. It works in registers only, on the caller's stack,
 * and calls neither DOS nor the BIOS. */
#include "boardservice/svcdata.h"

namespace telsvc {

/* Function 3: the whole status word of serial port 1. */
static int serialstatus(INTREGS* r) {
  if (r->dx != SP1CT) return 0;
  r->ax = inport(SP1STS);
  return 1;
}

/* Function 4: the next byte of the receive ring into AL, AH as it was. */
static int receivebyte(INTREGS* r) {
  word pos;
  int empty;

  disable();
  pos = ringout;
  empty = (pos == ringin);
  enable();
  if (empty) return 0;
  r->ax = (word)((r->ax & 0xFF00) | rxring[(word)(pos - ringstart)]);
  pos++;
  if (pos == (word)(ringstart + RINGSIZE)) pos = ringstart;
  ringout = pos;
  return 1;
}

/* Function 5: AL to the transmit register, without waiting for it. */
static int sendbyte(INTREGS* r) {
  if (r->dx != SP1CT) return 0;
  r->ax &= 0x00FF;
  outport(SP1TD, r->ax);
  return 1;
}

/* Function 6: hook type 0x11, empty the ring, give PIO lines 27 and 28 to
 * the port, set divisor and control word, drop a stale received byte and
 * unmask the port's interrupt last. */
static int openserial(INTREGS* r) {
  word ctl = (word)(CT_ENABLES | (r->cx >> 8));
  word cl = (word)(r->cx & 0xFF);

  if (r->dx == SP0CT) {
    /* Serial port 0 only gets its control word; the request still counts
     * as refused, since nothing else is set up for that port. */
    if (cl != SP0_TYPE) return 0;
    outport(SP0CT, ctl);
    r->ax = ctl;
    return 0;
  }
  if (r->dx != SP1CT || cl != SP1_TYPE) return 0;

  /* The previous handler is saved only when the receive handler is not in
   * the vector yet: saving it again would record the receive handler as
   * its own predecessor, and software INT 11h would never reach the BIOS. */
  if (!rxhooked) {
    savedvect = MK_FP(peek(0, 0x46), peek(0, 0x44));
    rxhooked = 1;
  }
  poke(0, 0x44, FP_OFF(rxisr));
  poke(0, 0x46, FP_SEG(rxisr));

  ringstart = RINGADDR;
  ringin = RINGADDR;
  ringout = RINGADDR;

  outport(PDIR1, (word)(inport(PDIR1) & ~PIO_SP1LINES));
  outport(PIOMODE1, (word)(inport(PIOMODE1) & ~PIO_SP1LINES));
  outport(SP1BAUD, r->ax);
  outport(SP1CT, ctl);
  (void)inport(SP1RD);

  disable();
  outport(SP1CON, SP1CON_ON);
  enable();

  r->ax = SP1CON_ON;
  r->dx = SP1CON;
  return 1;
}

/* Function 7: port and interrupt off, lines 27 and 28 back to PIO inputs,
 * and the type 0x11 vector given back. The ring keeps what it holds. */
static int closeserial(INTREGS* r) {
  if (r->dx != SP1CT || (r->cx & 0xFF) != SP1_TYPE) return 0;

  disable();
  outport(SP1CT, 0);
  outport(SP1CON, SP1CON_OFF);
  outport(PDIR1, (word)(inport(PDIR1) | PIO_SP1LINES));
  enable();

  /* Without an open before it there is no previous handler to give back:
   * the vector is left alone rather than zeroed. */
  disable();
  if (rxhooked) {
    poke(0, 0x44, FP_OFF(savedvect));
    poke(0, 0x46, FP_SEG(savedvect));
    rxhooked = 0;
  }
  enable();
  return 1;
}

void service_ISR(INTREGS* r) {
  int done = 0;

  enable();
  switch (r->bx) {
    case FN_READPORT:
      r->ax = inport(r->dx);
      done = 1;
      break;
    case FN_WRITEPORT:
      outport(r->dx, r->ax);
      done = 1;
      break;
    case FN_STATUS:
      done = serialstatus(r);
      break;
    case FN_RECEIVE:
      done = receivebyte(r);
      break;
    case FN_SEND:
      done = sendbyte(r);
      break;
    case FN_OPEN:
      done = openserial(r);
      break;
    case FN_CLOSE:
      done = closeserial(r);
      break;
    default: /* 2 and 8 to 0xFFFF are not assigned */
      break;
  }
  setcarry(!done);
  retf2();
}

}  // namespace telsvc
