/* TELDEMO's service call wrappers. Each one clears its own register blocks,
 * loads the function code and its arguments, issues interrupt 0xF4 and
 * reads the carry from the flags word that comes back. */
#include <string.h>

#include "example/services.h"
#include "platform/dos.h"
#include "platform/qbint.h"

namespace teldemo {

#define CARRY 0x0001

short ReadPortWord(const short& port) {
  static RegType inregs, outregs;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.bx = 0;
  inregs.dx = port;
  CallInterrupt(BOARDSERVICE, &inregs, &outregs);
  return outregs.ax;
}

void WritePortWord(const short& port, const short& value) {
  static RegType inregs, outregs;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.bx = 1;
  inregs.dx = port;
  inregs.ax = value;
  CallInterrupt(BOARDSERVICE, &inregs, &outregs);
}

short SerialStatus(const short& port, short& status) {
  static RegType inregs, outregs;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.bx = 3;
  inregs.dx = port;
  CallInterrupt(BOARDSERVICE, &inregs, &outregs);
  if (outregs.flags & CARRY) return 0;
  status = outregs.ax;
  return -1;
}

short SerialReceive(const short& port, short& rxbyte) {
  static RegType inregs, outregs;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.bx = 4;
  inregs.dx = port;
  CallInterrupt(BOARDSERVICE, &inregs, &outregs);
  if (outregs.flags & CARRY) return 0;
  rxbyte = (short)(outregs.ax & 0x00FF);
  return -1;
}

short SerialSend(const short& port, const short& value) {
  static RegType inregs, outregs;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.bx = 5;
  inregs.dx = port;
  inregs.ax = value;
  CallInterrupt(BOARDSERVICE, &inregs, &outregs);
  if (outregs.flags & CARRY) return 0;
  return -1;
}

short SerialOpen(const short& port, const short& inttype, const short& divisor, const short& control) {
  static RegType inregs, outregs;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.bx = 6;
  inregs.dx = port;
  inregs.ax = divisor;
  inregs.cx = (short)(control | inttype);
  CallInterrupt(BOARDSERVICE, &inregs, &outregs);
  if (outregs.flags & CARRY) return 0;
  return -1;
}

short SerialClose(const short& port, const short& inttype) {
  static RegType inregs, outregs;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.bx = 7;
  inregs.dx = port;
  inregs.cx = inttype;
  CallInterrupt(BOARDSERVICE, &inregs, &outregs);
  if (outregs.flags & CARRY) return 0;
  return -1;
}

void AdcStart(const short& channel, const short& mode) {
  outportb(ADCPORT, (byte)((channel | mode | ADCSTARTBIT) & 0xFF));
}

short AdcReady(void) {
  static const short pdata1 = (short)PIODATA1;

  if (ReadPortWord(pdata1) & ADCBUSY) return 0;
  return -1;
}

short AdcRead(void) {
  static const short adcport = ADCPORT;

  return ReadPortWord(adcport);
}

}  // namespace teldemo
