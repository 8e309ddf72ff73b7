/* What the real-mode seam and its C library share: the register block of a
 * software interrupt issued from C++ code, and the program's own segment
 * (one segment holds the prefix, code, data and stack). */
#ifndef DOS16_DOS16_H
#define DOS16_DOS16_H

typedef struct {
  unsigned short ax, bx, cx, dx, si, di, bp, ds, es, flags;
} dos16regs;

#ifdef __cplusplus
extern "C" {
#endif

/* Ctrl-Break ignored and critical errors failing the DOS call, for the
 * program's run (dos16_guard, called by the DOS entry of a program that
 * hooks vectors); dos16_unguard puts back what was there, on the way out. */
void dos16_guard(void);
void dos16_unguard(void);

/* Loads every register of r (the flags but for the interrupt and trap
 * flags, which stay the caller's), issues INT intno the way the processor
 * does (flags stacked, interrupts off, far call through the vector), and
 * stores every register and the flags as they came back. */
void __dos16_int(int intno, dos16regs* r);

/* The program's segment: CS = DS = ES = SS. */
static inline unsigned short dos16_seg(void) {
  unsigned short s;
  __asm__("movw %%cs, %0" : "=r"(s));
  return s;
}

/* The processor's flags word. */
static inline unsigned short dos16_flags(void) {
  unsigned short f;
  __asm__ volatile("pushfw\n\tpopw %0" : "=r"(f));
  return f;
}

/* An address in the program's segment as a 16-bit offset. */
static inline unsigned short dos16_off(const void* p) { return (unsigned short)(unsigned long)p; }

/* INT 21h with AH = fn on r; the carry as it came back. */
static inline int dos16_call(unsigned char fn, dos16regs* r) {
  r->ax = (unsigned short)((r->ax & 0x00FF) | (fn << 8));
  r->ds = r->es = dos16_seg();
  r->flags = 0;
  __dos16_int(0x21, r);
  return r->flags & 1;
}

#ifdef __cplusplus
}
#endif

#endif
