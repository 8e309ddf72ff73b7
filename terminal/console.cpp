/* The text console: the colour adapter's 80 by 25 text display, written
 * directly in display memory at B800:0000 (a character byte and an attribute
 * byte per cell), the hardware cursor kept in step through the CRT
 * controller, the bell through the BIOS, keys through the BIOS keyboard
 * service.
 *
 * The console's state lives here: the current window in screen coordinates,
 * the cursor relative to the window, the current attribute and the scan code
 * an extended key leaves for the next getch. It starts as the whole screen,
 * cursor at 1,1, attribute 7. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "terminal/console.h"

namespace wexlink {

#define SCREENSEG 0xB800
#define SCREENCOLS 80
#define SCREENROWS 25
#define CRTC_INDEX 0x3D4
#define CRTC_DATA 0x3D5
#define CRTC_CURSORHIGH 0x0E
#define CRTC_CURSORLOW 0x0F

static int winleft = 1, wintop = 1, winright = SCREENCOLS, winbottom = SCREENROWS;
static int curx = 1, cury = 1;
static byte curattr = 7;
static byte scanpending = 0;
static byte pendingscan = 0;

/* Cells waiting to be written on the cursor's row: a run of drawn
 * characters goes to display memory in one block. */
static byte runcells[SCREENCOLS * 2];
static int runx, runy, runcount = 0;

static char cprintfbuf[256];

static int winwidth(void) { return winright - winleft + 1; }
static int winheight(void) { return winbottom - wintop + 1; }

/* Offset in display memory of window cell (x, y). */
static word celloffset(int x, int y) {
  return (word)((((wintop - 1) + (y - 1)) * SCREENCOLS + (winleft - 1) + (x - 1)) * 2);
}

static void setcursor(void) {
  word pos = (word)(celloffset(curx, cury) / 2);
  outportb(CRTC_INDEX, CRTC_CURSORHIGH);
  outportb(CRTC_DATA, (byte)(pos >> 8));
  outportb(CRTC_INDEX, CRTC_CURSORLOW);
  outportb(CRTC_DATA, (byte)pos);
}

static void flushrun(void) {
  if (runcount > 0) farwrite(SCREENSEG, celloffset(runx, runy), runcells, (unsigned)runcount * 2);
  runcount = 0;
}

/* Blanks columns x..right of window row y in the current attribute. */
static void blankrow(int x, int y) {
  byte cells[SCREENCOLS * 2];
  int n = winwidth() - x + 1;
  int i;

  for (i = 0; i < n; i++) {
    cells[i * 2] = ' ';
    cells[i * 2 + 1] = curattr;
  }
  farwrite(SCREENSEG, celloffset(x, y), cells, (unsigned)n * 2);
}

static void scrollup(void) {
  int y;

  for (y = 1; y < winheight(); y++)
    farmove(SCREENSEG, celloffset(1, y), SCREENSEG, celloffset(1, y + 1), (unsigned)winwidth() * 2);
  blankrow(1, winheight());
}

static void linefeed(void) {
  if (cury < winheight())
    cury++;
  else
    scrollup();
}

static void drawbyte(byte c) {
  if (runcount == 0) {
    runx = curx;
    runy = cury;
  }
  runcells[runcount * 2] = c;
  runcells[runcount * 2 + 1] = curattr;
  runcount++;
  curx++;
  if (curx > winwidth()) {
    flushrun();
    curx = 1;
    linefeed();
  }
}

static void bell(void) {
  union REGS r;

  r.h.ah = 0x0E;
  r.h.al = 7;
  r.h.bh = 0;
  r.h.bl = 0;
  int86(0x10, &r, &r);
}

/* One byte by the writing rules; the caller flushes the run and sets the
 * hardware cursor when it is done. */
static void writebyte(byte c) {
  switch (c) {
    case 7:
      flushrun();
      bell();
      break;
    case 8:
      flushrun();
      if (curx > 1) curx--;
      break;
    case 10:
      flushrun();
      linefeed();
      break;
    case 13:
      flushrun();
      curx = 1;
      break;
    default:
      drawbyte(c);
      break;
  }
}

static void writetext(const char* s, int n) {
  int i;

  for (i = 0; i < n; i++) writebyte((byte)s[i]);
  flushrun();
  setcursor();
}

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > SCREENCOLS || bottom > SCREENROWS || left > right || top > bottom) return;
  winleft = left;
  wintop = top;
  winright = right;
  winbottom = bottom;
  curx = 1;
  cury = 1;
  setcursor();
}

void gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > winwidth() || y > winheight()) return;
  curx = x;
  cury = y;
  setcursor();
}

int wherex(void) { return curx; }

int wherey(void) { return cury; }

void textattr(int attr) { curattr = (byte)attr; }

void clrscr(void) {
  int y;

  for (y = 1; y <= winheight(); y++) blankrow(1, y);
  curx = 1;
  cury = 1;
  setcursor();
}

void clreol(void) { blankrow(curx, cury); }

int cputs(const char* s) {
  int n = (int)strlen(s);

  writetext(s, n);
  return n > 0 ? (byte)s[n - 1] : 0;
}

int cprintf(const char* fmt, ...) {
  va_list ap;
  int n;

  va_start(ap, fmt);
  n = vsnprintf(cprintfbuf, sizeof cprintfbuf, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  if (n > (int)sizeof cprintfbuf - 1) n = (int)sizeof cprintfbuf - 1;
  writetext(cprintfbuf, n);
  return n;
}

int putch(int c) {
  char ch = (char)c;

  writetext(&ch, 1);
  return c & 0xFF;
}

int kbhit(void) { return scanpending || bioskey(1) != 0; }

int getch(void) {
  int key;
  byte ch, scan;

  if (scanpending) {
    scanpending = 0;
    return pendingscan;
  }
  key = bioskey(0);
  ch = (byte)key;
  scan = (byte)(key >> 8);
  /* An extended key reads as 0, its scan code at the next call. 0xE0 with
     * a scan code is an extended key of the enhanced keyboard; 0xE0 with
     * scan code 0 is the character typed on the numeric pad. */
  if (ch == 0 || (ch == 0xE0 && scan != 0)) {
    pendingscan = scan;
    scanpending = 1;
    return 0;
  }
  return ch;
}

}  // namespace wexlink
