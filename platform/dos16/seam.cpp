/* The seam on a real-mode PC under DOS: the names of platform/dos.h,
 * platform/intshared.h and platform/qbint.h over the processor, the BIOS
 * and DOS: software interrupts, handler addresses, vectors, the DOS calls,
 * the pause and the keyboard. What handlers use is in seam_isr.cpp; the
 * processor-level entry, interrupt and chaining code is in crt0.S. */
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "platform/intshared.h"
#include "platform/qbint.h"
#include "platform/dos16/dos16.h"

extern "C" {
extern const unsigned short __dos16_isr_slots[8];
extern isr_t __dos16_isr_table[8];
extern char __stack_top[];
}

/* --- software interrupts --- */

int int86x(int intno, union REGS* in, union REGS* out, struct SREGS* s) {
  dos16regs r;
  r.ax = in->x.ax;
  r.bx = in->x.bx;
  r.cx = in->x.cx;
  r.dx = in->x.dx;
  r.si = in->x.si;
  r.di = in->x.di;
  r.bp = 0;
  r.ds = s->ds;
  r.es = s->es;
  r.flags = (word)(dos16_flags() & ~FLAG_CARRY);
  __dos16_int(intno, &r);
  out->x.ax = r.ax;
  out->x.bx = r.bx;
  out->x.cx = r.cx;
  out->x.dx = r.dx;
  out->x.si = r.si;
  out->x.di = r.di;
  out->x.flags = r.flags;
  out->x.cflag = (word)(r.flags & FLAG_CARRY);
  s->es = r.es;
  s->ds = r.ds;
  return r.ax;
}

void segread(struct SREGS* s) { s->cs = s->ds = s->es = s->ss = dos16_seg(); }

int int86(int intno, union REGS* in, union REGS* out) {
  struct SREGS s;
  segread(&s);
  return int86x(intno, in, out, &s);
}

static void basiccall(int intnum, const short* in, short* out, int withsegs) {
  dos16regs r;
  r.ax = (word)in[0];
  r.bx = (word)in[1];
  r.cx = (word)in[2];
  r.dx = (word)in[3];
  r.bp = (word)in[4];
  r.si = (word)in[5];
  r.di = (word)in[6];
  r.flags = (word)in[7];
  r.ds = r.es = dos16_seg();
  if (withsegs && in[8] != -1) r.ds = (word)in[8];
  if (withsegs && in[9] != -1) r.es = (word)in[9];
  __dos16_int(intnum, &r);
  out[0] = (short)r.ax;
  out[1] = (short)r.bx;
  out[2] = (short)r.cx;
  out[3] = (short)r.dx;
  out[4] = (short)r.bp;
  out[5] = (short)r.si;
  out[6] = (short)r.di;
  out[7] = (short)r.flags;
  if (withsegs) {
    out[8] = (short)r.ds;
    out[9] = (short)r.es;
  }
}

void CallInterrupt(int intnum, const RegType* in, RegType* out) { basiccall(intnum, &in->ax, &out->ax, 0); }
void CallInterruptX(int intnum, const RegTypeX* in, RegTypeX* out) { basiccall(intnum, &in->ax, &out->ax, 1); }

/* --- interrupt handlers --- */
static void fatal(const char* what) {
  printf("%s\n", what);
  dos_exit(255);
}

farptr isr_address(isr_t fn) {
  int i;
  for (i = 0; i < 8; i++)
    if (__dos16_isr_table[i] == fn) return MK_FP(dos16_seg(), __dos16_isr_slots[i]);
  for (i = 0; i < 8; i++)
    if (!__dos16_isr_table[i]) {
      __dos16_isr_table[i] = fn;
      return MK_FP(dos16_seg(), __dos16_isr_slots[i]);
    }
  fatal("isr_address: more than 8 interrupt handlers");
  return 0;
}

/* --- vectors --- */
farptr getvect(int intno) {
  dos16regs r;
  r.ax = (word)(intno & 0xFF);
  dos16_call(0x35, &r);
  return MK_FP(r.es, r.bx);
}

void setvect(int intno, farptr handler) {
  dos16regs r;
  r.ax = (word)(intno & 0xFF);
  r.dx = FP_OFF(handler);
  r.ds = FP_SEG(handler);
  r.es = dos16_seg();
  r.ax |= 0x2500;
  r.flags = 0;
  __dos16_int(0x21, &r);
}

/* --- DOS --- */
void dos_exit(int code) {
#undef exit
  dos16_unguard();
  exit(code);
}

void keep(byte status, word paragraphs) {
  dos16regs r;
  dos16_closeall();
  dos16_unguard();
  r.ax = status;
  r.dx = paragraphs;
  dos16_call(0x31, &r);
}

/* The pause waits whole BIOS ticks (54.925 ms) by watching the tick count,
 * and the rest of a tick by turns of a loop calibrated against one tick at
 * the first call. With interrupts off there is no tick: then the whole
 * pause is loop turns, at a fixed guess unless calibrated before. */
static unsigned long turnspertick;
static volatile byte stopatedge;

static byte tickbyte(void) { return peekb(0x40, 0x6C); }

/* Up to limit turns; with stopatedge set, only until the tick count moves.
 * Measuring and pausing run the very same loop. */
static unsigned long spin(unsigned long limit) {
  byte t = tickbyte();
  unsigned long n = 0;
  while (n < limit) {
    if (tickbyte() != t && stopatedge) break;
    n++;
  }
  return n;
}

void delay(unsigned ms) {
  int ticking = (dos16_flags() & FLAG_INTERRUPT) != 0;
  if (!turnspertick) {
    if (!ticking) return (void)spin(20000UL / 55 * ms);
    stopatedge = 1;
    spin(50000000UL); /* to a tick edge */
    unsigned long n = spin(50000000UL);
    stopatedge = 0;
    turnspertick = n ? n : 1;
  }
  unsigned long us = (unsigned long)ms * 1000UL;
  while (us >= 54925UL) {
    if (ticking) {
      byte t = tickbyte();
      while (tickbyte() == t) {
      }
    } else {
      spin(turnspertick);
    }
    us -= 54925UL;
  }
  /* the rest: turns per tick * us / 54925, without overflowing 32 bits */
  spin(turnspertick / 54925UL * us + turnspertick % 54925UL * us / 54925UL);
}

void setimage(const PROGIMAGE* image) {}

static word startpsp;
extern "C" void __dos16_setpsp(word psp) { startpsp = psp; }
word getpsp(void) { return startpsp; }

word getss(void) {
  word s;
  __asm__ volatile("movw %%ss, %0" : "=r"(s));
  return s;
}

/* The top of the program's stack, the end of its image. */
word getsp(void) { return dos16_off(__stack_top); }

/* --- BIOS keyboard --- */
int bioskey(int cmd) {
  dos16regs r;
  memset(&r, 0, sizeof r);
  r.ax = (word)((cmd & 0xFF) << 8);
  r.ds = r.es = dos16_seg();
  __dos16_int(0x16, &r);
  if (cmd == 1) {
    if (r.flags & FLAG_ZERO) return 0;
    /* a waiting key that reads as 0 (Ctrl-Break) still counts as one */
    return r.ax ? r.ax : -1;
  }
  return r.ax;
}
