/* The software-interrupt call of the compiled-BASIC runtime: register blocks
 * of eight 16-bit words (AX, BX, CX, DX, BP, SI, DI, flags), and a ten-word
 * form that adds DS and ES. The call loads the registers and the flags from
 * the in-block (the interrupt flag stays the caller's), issues the
 * interrupt, and stores every register and the flags as they came back into
 * the out-block. In the ten-word form a DS or ES of 0xFFFF (-1) keeps the
 * current segment register. */
#ifndef PLATFORM_QBINT_H
#define PLATFORM_QBINT_H

typedef struct {
  short ax, bx, cx, dx, bp, si, di, flags;
} RegType;

typedef struct {
  short ax, bx, cx, dx, bp, si, di, flags, ds, es;
} RegTypeX;

void CallInterrupt(int intnum, const RegType* in, RegType* out);
void CallInterruptX(int intnum, const RegTypeX* in, RegTypeX* out);

#endif
