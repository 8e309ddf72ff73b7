/* FEEDKEYS.COM: a resident key feeder for the DOS program tests. It hooks
 * the BIOS user tick (INT 1Ch) and puts one key at a time into the BIOS
 * keyboard buffer, as if typed, then stays resident.
 *
 * Arguments, in order: +N waits N ticks before the next key (the wait
 * between keys is otherwise 2 ticks); =TEXT holds the next key until TEXT
 * shows on the screen (or 30 seconds have gone by); @L is Alt with letter
 * L; !BREAK is Ctrl-Break; any other argument is typed character by
 * character, with ^M for Enter.
 *
 * Ctrl-Break goes as the BIOS and DOS send it: the empty key word into the
 * buffer and INT 1Bh, as the keyboard handler does, then INT 23h, as DOS
 * does when it finds the break at the program's next DOS call with BREAK
 * on (DOSBox's DOS never does). */
#include <string.h>

#include "platform/dos.h"

#define MAXKEYS 128

static word keys[MAXKEYS];
static word waits[MAXKEYS];
static const char* waitfor[MAXKEYS]; /* text the key waits for, or 0 */
#define WAITFORLIMIT 546             /* ticks: 30 s */
static int nkeys, next, countdown;
static farptr oldtick;

/* scan codes of the letters, for Alt */
static const byte altscan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

static void stuff(word key) {
  word head = peek(0x40, 0x1A), tail = peek(0x40, 0x1C);
  word start = peek(0x40, 0x80), end = peek(0x40, 0x82);
  word after = (word)(tail + 2);
  if (after >= end) after = start;
  if (after == head) return; /* full: the key is lost, as a typed one would be */
  poke(0x40, tail, key);
  poke(0x40, 0x1C, after);
}

/* TEXT somewhere in the character cells of the text screen. */
static int onscreen(const char* text) {
  int n = (int)strlen(text), cell, i;
  for (cell = 0; cell + n <= 2000; cell++) {
    for (i = 0; i < n && peekb(0xB800, (word)((cell + i) * 2)) == (byte)text[i]; i++) {
    }
    if (i == n) return 1;
  }
  return 0;
}

#define BREAKKEY 0x0000 /* what the BIOS puts into the buffer for Ctrl-Break */

static void ctrlbreak(void) {
  union REGS regs;
  regs.x.ax = 0;
  int86(0x1B, &regs, &regs);
  int86(0x23, &regs, &regs);
}

static void tick_ISR(INTREGS* r) {
  if (next < nkeys && waitfor[next] && countdown > -WAITFORLIMIT && !onscreen(waitfor[next])) {
    countdown--;
  } else if (next < nkeys && --countdown <= 0) {
    stuff(keys[next]);
    if (keys[next] == BREAKKEY) ctrlbreak();
    next++;
    if (next < nkeys) countdown = waits[next];
  }
  chainintr(oldtick, r);
}

static const char* pendingtext;

static void add(word key, int wait) {
  if (nkeys >= MAXKEYS) return;
  waitfor[nkeys] = pendingtext;
  pendingtext = 0;
  waits[nkeys] = (word)wait;
  keys[nkeys++] = key;
}

extern "C" int dos16_main(int argc, char** argv) {
  int wait = 2, i;
  for (i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (a[0] == '+') {
      wait = 0;
      for (a++; *a >= '0' && *a <= '9'; a++) wait = wait * 10 + (*a - '0');
      continue;
    }
    if (a[0] == '=' && a[1]) {
      pendingtext = a + 1;
      continue;
    }
    if (strcmp(a, "!BREAK") == 0) {
      add(BREAKKEY, wait);
      wait = 2;
      continue;
    }
    if (a[0] == '@' && a[1]) {
      char l = a[1];
      if (l >= 'a' && l <= 'z') l = (char)(l - 'a' + 'A');
      if (l >= 'A' && l <= 'Z') add((word)(altscan[l - 'A'] << 8), wait);
      wait = 2;
      continue;
    }
    for (; *a; a++) {
      if (a[0] == '^' && a[1] == 'M') {
        add(0x1C0D, wait);
        a++;
      } else {
        add((byte)*a, wait);
      }
      wait = 2;
    }
  }
  if (nkeys == 0) return 1;
  countdown = waits[0];
  disable();
  oldtick = getvect(0x1C);
  setvect(0x1C, isr_address(tick_ISR));
  enable();
  keep(0, (word)(getss() + getsp() / 16 + 1 - getpsp()));
  return 0;
}
