/* IDENT.COM WORD: a resident stand-in for the BIOS configuration service,
 * for the DOS program tests. It hooks INT 15h and answers AH = C0h with a
 * table of its own whose word at offset 2 is WORD (hexadecimal: model byte
 * low, submodel high), so that a program's board check sees that board;
 * every other call goes on to the BIOS. */
#include "platform/dos.h"

static byte table[10] = {8, 0, 0xFC, 0x00, 0, 0x70, 0, 0, 0, 0};
static farptr oldconfig;
static word ownseg;

static void config_ISR(INTREGS* r) {
  word callerflags = r->flags;
  if ((r->ax >> 8) == 0xC0) {
    r->es = ownseg;
    r->bx = (word)(unsigned long)table;
    r->ax &= 0x00FF;
    setcarry(0);
  } else {
    chainintr(oldconfig, r);
  }
  if (callerflags & FLAG_INTERRUPT) enable();
  retf2();
}

extern "C" int dos16_main(int argc, char** argv) {
  word ident = 0;
  const char* p;
  if (argc < 2) return 1;
  for (p = argv[1]; *p; p++) {
    int d = (*p >= '0' && *p <= '9')   ? *p - '0'
            : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
            : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                       : -1;
    if (d < 0) return 1;
    ident = (word)(ident << 4 | d);
  }
  table[2] = (byte)ident;
  table[3] = (byte)(ident >> 8);
  ownseg = getss();
  disable();
  oldconfig = getvect(0x15);
  setvect(0x15, isr_address(config_ISR));
  enable();
  keep(0, (word)(getss() + getsp() / 16 + 1 - getpsp()));
  return 0;
}
