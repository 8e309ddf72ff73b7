/* The part of the real-mode seam that interrupt handlers use: ports, the
 * interrupt flag, far memory, the flags and chaining. A resident program
 * keeps this code (with crt0's handler entry) after its start-up code and
 * library are given back to DOS, so nothing here calls outside it. Ports and
 * the interrupt flag are single instructions; far memory goes through FS
 * (which compiled code never uses) or through DS and ES for block moves. */
#include "platform/dos.h"
#include "platform/intshared.h"
#include "platform/dos16/dos16.h"

extern "C" {
extern unsigned short __dos16_curframe; /* the running handler's INTREGS, 0 outside */
extern unsigned short __dos16_curcarry; /* the carry that setcarry() gave */
void __dos16_chain(unsigned long target, INTREGS* r);
}

/* --- ports and the interrupt flag --- */
byte inportb(word port) {
  byte v;
  __asm__ volatile("inb %1, %0" : "=a"(v) : "d"(port));
  return v;
}
void outportb(word port, byte value) { __asm__ volatile("outb %0, %1" : : "a"(value), "d"(port)); }
word inport(word port) {
  word v;
  __asm__ volatile("inw %1, %0" : "=a"(v) : "d"(port));
  return v;
}
void outport(word port, word value) { __asm__ volatile("outw %0, %1" : : "a"(value), "d"(port)); }
void disable(void) { __asm__ volatile("cli" : : : "memory"); }
void enable(void) { __asm__ volatile("sti" : : : "memory"); }

void intshared_poll(void) { __asm__ volatile("" : : : "memory"); }

/* --- far memory --- */
byte peekb(word seg, word off) {
  byte v;
  __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "r"((unsigned long)off) : "memory");
  return v;
}
void pokeb(word seg, word off, byte value) {
  __asm__ volatile("movw %w0, %%fs\n\tmovb %b1, %%fs:(%2)"
                   :
                   : "r"(seg), "q"(value), "r"((unsigned long)off)
                   : "memory");
}
word peek(word seg, word off) {
  word v;
  __asm__ volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"((unsigned long)off) : "memory");
  return v;
}
void poke(word seg, word off, word value) {
  __asm__ volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%2)"
                   :
                   : "r"(seg), "r"(value), "r"((unsigned long)off)
                   : "memory");
}

void farread(void* dst, word seg, word off, unsigned n) {
  unsigned long s = off, d = dos16_off(dst), c = n;
  __asm__ volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
                   : "+S"(s), "+D"(d), "+c"(c)
                   : "r"(seg)
                   : "memory");
}
void farwrite(word seg, word off, const void* src, unsigned n) {
  unsigned long s = dos16_off(src), d = off, c = n;
  __asm__ volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
                   : "+S"(s), "+D"(d), "+c"(c)
                   : "r"(seg)
                   : "memory");
}
void farmove(word dstseg, word dstoff, word srcseg, word srcoff, unsigned n) {
  unsigned long dl = (unsigned long)dstseg * 16 + dstoff, sl = (unsigned long)srcseg * 16 + srcoff;
  unsigned long s = srcoff, d = dstoff, c = n;
  if (n == 0) return;
  if (dl > sl && dl < sl + n) {
    /* overlapping with the destination above: copy from the end down */
    s += n - 1;
    d += n - 1;
    __asm__ volatile(
        "pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%ds\n\tmovw %w4, %%es\n\tstd\n\trep movsb\n\tcld\n\tpopw %%es\n\tpopw "
        "%%ds"
        : "+S"(s), "+D"(d), "+c"(c)
        : "r"(srcseg), "r"(dstseg)
        : "memory");
  } else {
    __asm__ volatile(
        "pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%ds\n\tmovw %w4, %%es\n\trep movsb\n\tpopw %%es\n\tpopw %%ds"
        : "+S"(s), "+D"(d), "+c"(c)
        : "r"(srcseg), "r"(dstseg)
        : "memory");
  }
}

void chainintr(farptr target, INTREGS* r) {
  __dos16_chain(target, r);
  __dos16_curcarry = (word)(r->flags & FLAG_CARRY);
}

word getflags(void) { return (word)((dos16_flags() & ~FLAG_CARRY) | (__dos16_curcarry & FLAG_CARRY)); }

void setcarry(int on) { __dos16_curcarry = on ? 1 : 0; }

/* Outside any handler there is no frame to return from: nothing to do. */
void retf2(void) {
  if (__dos16_curframe) ((INTREGS*)(unsigned long)__dos16_curframe)->flags = getflags();
}
