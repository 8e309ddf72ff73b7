#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "terminal/settings.h"
#include "terminal/startup.h"

namespace wexlink {

const char* hmsg[10] = {
    "Wexmoor Terminal Program v1.0 Copyright (c) 1997 Amberlane",
    "Command line options:",
    "/Bx     Baud rate (where x = 110, 300, 600, 1200, 2400, 4800, 9600 (default),",
    "        19200, 38400, 57600, 115200 for standard rates, or special rate)",
    "/? or ? this help screen",
    "/Ax     I/O port address in hexadecimal (default = 3F8h)",
    "/Ix     Interrupt request IRQ number 3-7 (default = 4)",
    "The baud rate parameter above is for link speed.  File transfer speed can be",
    "set higher by editing the .INI file XFRBAUD parameter.  After the transfer",
    "the link speed will resume.",
};

/* Reads a signed decimal number: leading blanks, an optional sign, digits up
 * to the first other character. Returns 0 when there are no digits; a value
 * too large for the range asked about is held at a bound outside it. */
static int readdecimal(const char* p, long* value) {
  long v = 0;
  int neg = 0, digits = 0;

  while (*p == ' ') p++;
  if (*p == '+' || *p == '-') {
    neg = (*p == '-');
    p++;
  }
  while (*p >= '0' && *p <= '9') {
    if (v < 10000000L) v = v * 10 + (*p - '0');
    digits++;
    p++;
  }
  *value = neg ? -v : v;
  return digits > 0;
}

/* Reads hexadecimal digits up to the first other character; 0 when there
 * are none. */
static int readhex(const char* p, word* value) {
  unsigned long v = 0;
  int digits = 0;

  for (;; p++) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      break;
    v = ((v << 4) | (unsigned long)d) & 0xFFFFUL;
    digits++;
  }
  if (digits) *value = (word)v;
  return digits > 0;
}

static void upcase(char* p) {
  for (; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
}

static void showhelp(void) {
  int i;

  for (i = 0; i < 10; i++) printf("\n%s", hmsg[i]);
  upcase(filename);
  upcase(extension);
  printf("\nUsage:  %s%s <filespec> [options]\n", filename, extension);
  exit(0);
}

void parseoptions(int argc, char* argv[]) {
  int i;
  long n;

  for (i = 1; i < argc; i++) {
    const char* a = argv[i];

    if (strcmp(a, "?") == 0) showhelp();
    if (a[0] != '/' || a[1] == 0) continue;
    switch (a[1]) {
      case 'B':
      case 'b':
        if (!readdecimal(a + 2, &n) || n < 4 || n > 115200L) {
          printf("Error:  improper baud rate\n");
          exit(1);
        }
        bauddiv = (short)(115200L / n);
        xfrbauddiv = (word)bauddiv;
        break;
      case 'A':
      case 'a':
        readhex(a + 2, &iop1.base);
        break;
      case 'I':
      case 'i':
        if (!readdecimal(a + 2, &n) || n < 2 || n > 7) {
          printf("Error:  improper IRQ number\n");
          exit(1);
        }
        iop1.vector = (byte)(n + 8);
        break;
      case '?':
        showhelp();
        break;
      default:
        break;
    }
  }
}

}  // namespace wexlink
