/* The upload and download commands: ask for a file name on the status line,
 * open the local file, type the command that starts the board's side of the
 * transfer, wait for the board, switch to the transfer rate, run the XMODEM
 * engine, switch back and report. */
#include <stdio.h>
#include <string.h>

#include "platform/dosfile.h"
#include "platform/dos.h"
#include "terminal/console.h"
#include "terminal/rxbuffer.h"
#include "terminal/settings.h"
#include "terminal/transfer.h"
#include "terminal/uart8250.h"
#include "terminal/windows.h"
#include "terminal/xmodem.h"

namespace wexlink {

#define ESCKEY 0x1B
#define QUIETTICKS 10 /* the board has finished answering after this silence */

/* Shows a message on the status line for two seconds. */
static byte statusmessage(const char* msg) {
  usestatuswindow();
  gotoxy(1, 1);
  clreol();
  cputs(msg);
  delay(2000);
  normalstatus();
  useterminalwindow();
  return 0;
}

/* The first word of s into filespec; 0 when s holds none. */
static byte firstword(void) {
  const char* p = s;
  int n = 0;
  while (*p == ' ') p++;
  while (*p && *p != ' ' && n < LINELEN - 1) filespec[n++] = *p++;
  filespec[n] = 0;
  return n > 0;
}

/* Composes the command line in s from the template: every "%s" becomes
 * filespec, "%%" becomes "%", any other "%" stays as it is; the template is
 * text, never a format. The last character (the settings line's newline)
 * becomes a carriage return; an empty result is the carriage return alone.
 * 0 when the line would not fit in s. */
static byte composecommand(const char* tmpl) {
  int n = 0;
  const char* p = tmpl;
  const char* add;
  char one[2];

  one[1] = 0;
  while (*p) {
    if (p[0] == '%' && p[1] == 's') {
      add = filespec;
      p += 2;
    } else if (p[0] == '%' && p[1] == '%') {
      one[0] = '%';
      add = one;
      p += 2;
    } else {
      one[0] = *p;
      add = one;
      p++;
    }
    while (*add) {
      if (n >= LINELEN - 1) return 0;
      s[n++] = *add++;
    }
  }
  if (n == 0) n = 1;
  s[n - 1] = '\r';
  s[n] = 0;
  return 1;
}

/* Both commands: upload when up is 1, download when 0. */
static byte transfer(byte up) {
  FILE* f;
  char drive[MAXDRIVE];
  char dir[MAXDIR];
  const char *base, *p;
  word start;
  int k;
  byte ok;

  usestatuswindow();
  gotoxy(1, 1);
  clreol();
  cputs(up ? " Upload file: " : " Download file: ");
  if (!buildstring(s)) {
    normalstatus();
    return 0;
  }
  /* the status cursor stays after the name: the byte count goes there */
  useterminalwindow();

  if (!firstword()) return statusmessage(" Error:  bad filespec");

  f = fopen(filespec, up ? "rb" : "wb");
  if (!f) return statusmessage(" Error:  could not open file");

  /* Only the name and extension reach the board, cut to 8 and 3. The split
   * starts at the last component: a long directory part would otherwise be
   * cut off by the path limit and leave a wrong name. */
  base = filespec;
  for (p = filespec; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  fnsplit(base, drive, dir, filename, extension);
  strcpy(filespec, filename);
  strcat(filespec, extension);

  if (!composecommand(up ? uploadstring : downloadstring)) {
    fclose(f);
    return statusmessage(" Error:  command too long");
  }

  _8250_puts(&iop1, s);
  while (!_8250_xmtrdone(&iop1)) {
  }

  /* until the board answers; a key ends the wait, Esc gives up */
  while (bufempty() && !kbhit()) {
  }
  if (kbhit()) {
    k = getch();
    if (k == 0) {
      getch();
    } else if (k == ESCKEY) {
      fclose(f);
      return statusmessage(up ? " Upload cancelled" : " Download cancelled");
    }
  }

  /* let the board finish its answer, unseen */
  start = ticker;
  while ((word)(ticker - start) < QUIETTICKS) {
    if (!bufempty()) {
      getbuf();
      start = ticker;
    }
  }

  _8250_setbaud(&iop1, xfrbauddiv);
  ok = up ? sendfile(f) : rcvfile(f);
  /* A download is kept only when its file closes cleanly; one that cannot
   * be stored ends as a block that cannot be written does. */
  if (fclose(f) != 0 && !up && ok) {
    xfrcancel();
    ok = 0;
  }
  _8250_setbaud(&iop1, (word)bauddiv);

  cputs(ok ? "OK\r\n" : "Error or aborted\r\n");
  normalstatus();
  return ok;
}

byte uploadfile(void) { return transfer(1); }

byte downloadfile(void) { return transfer(0); }

}  // namespace wexlink
