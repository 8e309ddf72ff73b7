/* TELDEMO, the example program of the Tellurin board, as its compiled BASIC
 * original runs: banner and board check, keys echoed over COM2, the eight
 * converter channels in volts and hexadecimal, and the first PIO bank.
 *
 * Everything is written to the console channel, one character at a time
 * through DOS direct console output. All hardware is reached through the
 * board I/O service (TELSVC, interrupt 0xF4), except the converter's start,
 * which is a direct byte output. */
#include <stdio.h>
#include <string.h>

#include "example/demo.h"
#include "example/numfmt.h"
#include "example/services.h"
#include "example/teldemo.h"
#include "platform/dos.h"
#include "platform/qbint.h"

namespace teldemo {

char key[2];
short keylen;
short openresult;
short rxword;
short channel;
short mode;
short reading;
float delaycounter;
long delaypasses;
short piovalue;

/* The stored results of the calls whose answer is never looked at. */
static short statusresult, sendresult, closeresult;
static short consoleopen;

static const short comport = (short)0xFF10; /* serial port 1's control register */
static const short comint = 17;             /* its interrupt type, 0x11 */
static const short comdivisor = 260;
static const short comcontrol = 0x0100; /* mode 1, no parity, in CH */
#define TXREADY 0x0040

static const float mvpercount = 1.2207f;
static const float mvpervolt = 1000.0f;

static const short piomode0 = (short)0xFF70;
static const short piodir0 = (short)0xFF72;
static const short piodata0 = (short)0xFF74;
#define PIO12 0x1000
#define PIO12OFF ((short)0xEFFF)

/* ---- console channel: "CONS:" opened for output as channel 1 ---- */

static void ConsoleOpen(void) { consoleopen = 1; }

static void ConsoleClose(void) { consoleopen = 0; }

/* DOS direct console output; 0xFF there means "read a key", so that
 * character is never handed to it. */
static void ConsolePut(unsigned char c) {
  union REGS r;

  if (!consoleopen || c == 0xFF) return;
  memset(&r, 0, sizeof r);
  r.h.ah = 0x06;
  r.h.dl = c;
  int86(0x21, &r, &r);
}

static void Print(const char* text) {
  while (*text) ConsolePut((unsigned char)*text++);
}

static void PrintLine(const char* text) {
  Print(text);
  ConsolePut('\r');
  ConsolePut('\n');
}

/* ---- keyboard: a poll that does not wait ---- */

/* The key waiting, taken from the BIOS queue: one character, or a zero
 * character and the scan code for an extended key. len is 0 when none. */
static void InKey(char* text, short* len) {
  union REGS r;

  *len = 0;
  memset(&r, 0, sizeof r);
  r.h.ah = 0x01;
  int86(0x16, &r, &r);
  if (r.x.flags & FLAG_ZERO) return;
  memset(&r, 0, sizeof r);
  r.h.ah = 0x00;
  int86(0x16, &r, &r);
  if (r.h.al == 0) {
    text[0] = 0;
    text[1] = (char)r.h.ah;
    *len = 2;
  } else {
    text[0] = (char)r.h.al;
    *len = 1;
  }
}

/* ---- board identification ---- */

/* True on a Tellurin board: the configuration call succeeds and its table
 * has model 0xFD, submodel 0x44. */
static short OnTellurin(void) {
  RegTypeX inregs, outregs;
  word tableseg, tableoff;

  memset(&inregs, 0, sizeof inregs);
  memset(&outregs, 0, sizeof outregs);
  inregs.ax = (short)0xC000;
  inregs.ds = -1;
  inregs.es = -1;
  CallInterruptX(0x15, &inregs, &outregs);
  if ((outregs.flags & 1) || ((outregs.ax >> 8) & 0xFF) != 0) return 0;
  tableseg = (word)outregs.es;
  tableoff = (word)outregs.bx;
  if (peekb(tableseg, (word)(tableoff + 2)) != 0xFD) return 0;
  if (peekb(tableseg, (word)(tableoff + 3)) != 0x44) return 0;
  return -1;
}

/* True when something is installed on the board I/O service vector: a
 * freshly started board has zero there until TELSVC sets it. */
static short ServiceInstalled(void) {
  if (peek(0, BOARDSERVICE * 4) == 0 && peek(0, BOARDSERVICE * 4 + 2) == 0) return 0;
  return -1;
}

float VoltsOf(short counts) {
  double mv = (double)counts * (double)mvpercount;
  return (float)(mv / (double)mvpervolt);
}

/* ---- the four stages ---- */

static void EchoStage(void) {
  openresult = SerialOpen(comport, comint, comdivisor, comcontrol);
  if (openresult == 0) {
    PrintLine("Error: could not open COM2");
  } else {
    PrintLine("Type some keys to send over COM2.  Press '!' to quit...");
  }

  keylen = 0;
  while (!(keylen == 1 && key[0] == '!')) {
    InKey(key, &keylen);
    if (SerialReceive(comport, rxword)) ConsolePut((unsigned char)rxword);
    if (keylen == 0) continue;
    rxword = 0;
    while (!(rxword & TXREADY)) statusresult = SerialStatus(comport, rxword);
    short keycode = (short)(unsigned char)key[0];
    sendresult = SerialSend(comport, keycode);
  }

  closeresult = SerialClose(comport, comint);
}

static void ConverterStage(void) {
  char field[NUMLEN];
  char struck[2];
  short strucklen;

  PrintLine("Strike a key to continue...");
  channel = 0;
  for (;;) {
    InKey(struck, &strucklen);
    if (strucklen) break;

    mode = 0;
    AdcStart(channel, mode);
    while (AdcReady() != -1) {
    }
    reading = AdcRead();

    Print("ADC ch ");
    IntField(field, channel);
    Print(field);
    Print(" = ");
    SngField(field, VoltsOf(reading));
    Print(field);
    Print(" V, hex = ");
    HexForm(field, (unsigned short)(AdcRead() & 0xFFFF));
    PrintLine(field);

    channel++;
    if (channel > 7) {
      channel = 0;
      for (delaycounter = 0.0f; delaycounter <= 10000.0f; delaycounter += 0.5f) delaypasses++;
    }
  }
}

static void ShowPio(const char* label, short value) {
  char field[NUMLEN];

  Print(label);
  HexForm(field, (unsigned short)value);
  PrintLine(field);
}

static void PioStage(void) {
  piovalue = (short)(ReadPortWord(piomode0) | PIO12);
  WritePortWord(piomode0, piovalue);
  ShowPio("PIOMODE0 = ", piovalue);

  piovalue = (short)(ReadPortWord(piodir0) & PIO12OFF);
  WritePortWord(piodir0, piovalue);
  ShowPio("PDIR0 = ", piovalue);

  piovalue = (short)(ReadPortWord(piodata0) & PIO12OFF);
  WritePortWord(piodata0, piovalue);
  ShowPio("PDATA0 = ", piovalue);
}

static void Finish(void) {
  ConsoleClose();
  exit(0);
}

int main(int argc, char* argv[]) {
  ConsoleOpen();
  PrintLine("TELDEMO.EXE Example QuickBasic program for Amberlane Tellurin");

  if (!OnTellurin()) {
    PrintLine("This program runs only on the Amberlane Tellurin");
    Finish();
  }
  /* Calling through an empty vector would run whatever lies at 0000:0000. */
  if (!ServiceInstalled()) {
    PrintLine("Error: TELSVC is not resident");
    Finish();
  }

  EchoStage();
  ConverterStage();
  PioStage();
  Finish();
  return 0;
}

}  // namespace teldemo
