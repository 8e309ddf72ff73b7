/* Escape sequences in received text. Bytes are collected in ansibuf from
 * the escape byte on; a letter ends the sequence and is acted on, a ninth
 * byte abandons it and the collected bytes are shown as they are. */
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "terminal/ansi.h"
#include "terminal/console.h"

namespace wexlink {

#define ESC 27
#define MAXSEQ 8 /* longest sequence, escape byte and final letter included */

char ansibuf[10];
byte inescape = 0;
short ansiindex = 0;
short savedx = 1;
short savedy = 1;

static int isletter(byte c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/* ESC [ row ; col H. A missing row or column counts as 1. */
static void cursorto(const char* params) {
  int row = 1, col = 1;
  int n;

  n = sscanf(params, "%d;%d", &row, &col);
  if (n <= 0) {
    row = 1;
    if (sscanf(params, ";%d", &col) != 1) col = 1;
  } else if (n == 1) {
    col = 1;
  }
  gotoxy(col, row);
}

static void action(byte letter) {
  switch (letter) {
    case 'H':
      if (ansibuf[2] == 'H')
        gotoxy(1, 1);
      else
        cursorto(ansibuf + 2);
      break;
    case 'J':
      if (ansibuf[2] == '2') clrscr();
      break;
    case 's':
      savedx = (short)wherex();
      savedy = (short)wherey();
      break;
    case 'u':
      gotoxy(savedx, savedy);
      break;
    default:
      break;
  }
}

const char* ansi(byte c) {
  ansibuf[ansiindex] = (char)c;
  ansibuf[ansiindex + 1] = 0;
  if (c == ESC) inescape = 1;
  /* A zero byte inside a sequence shortens the text, so the ninth byte
     * stored abandons the sequence whatever the text's length. */
  if (strlen(ansibuf) > MAXSEQ || ansiindex >= MAXSEQ) {
    inescape = 0;
  } else if (inescape && isletter(c)) {
    action(c);
    inescape = 0;
    ansibuf[0] = 0;
  }
  if (inescape) {
    ansiindex++;
    return "";
  }
  ansiindex = 0;
  return ansibuf;
}

}  // namespace wexlink
