#include "common/boardid.h"

byte getboardid(word* ident) {
  union REGS r;
  struct SREGS s;
  segread(&s);
  r.x.ax = 0xC000;
  r.x.bx = r.x.cx = r.x.dx = r.x.si = r.x.di = 0;
  int86x(0x15, &r, &r, &s);
  if (r.x.cflag || r.h.ah != 0) return 0;
  *ident = peek(s.es, (word)(r.x.bx + 2));
  return 1;
}
