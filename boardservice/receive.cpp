/* The receive handler on interrupt type 0x11. Serial port 1 raises that
 * interrupt for every received byte, and the BIOS equipment-list service
 * answers software INT 11h on the same vector: the in-service bit of the
 * port's interrupt tells the two apart. A received byte goes into the ring;
 * a software call goes on to the handler that was in the vector before. */
#include "boardservice/svcdata.h"

namespace telsvc {

void receive_ISR(INTREGS* r) {
  word c;
  word next;
  word callerflags;

  if (inport(INSERV) & INSERV_SP1) {
    /* The controller keeps the port's in-service bit until the EOI, so
     * the next byte cannot enter here before this one is stored. */
    enable();
    c = inport(SP1RD);
    next = (word)(ringin + 1);
    if (next == (word)(ringstart + RINGSIZE)) next = ringstart;
    if (next == ringout) {
      /* 255 bytes wait unread: keep them and drop this one. */
      droppedbytes = droppedbytes + 1;
    } else {
      rxring[(word)(ringin - ringstart)] = (byte)c;
      ringin = next;
    }
    outport(EOIREG, EOI_SP1);
    return; /* IRET */
  }

  /* A software INT 11h: pushf; call far the previous handler, which runs
   * as it would from the interrupt, and hand its registers and flags back
   * to the caller with a RETF 2. Only the interrupt flag is the caller's
   * own again: the previous handler's IRET restored the flags our pushf
   * stacked, with interrupts off as INT 11h left them. */
  callerflags = r->flags;
  chainintr(savedvect, r);
  if (callerflags & FLAG_INTERRUPT) enable();
  retf2();
}

}  // namespace telsvc
