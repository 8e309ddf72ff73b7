/* The program's start after crt0: argc and argv from the prefix's command
 * tail (words separated by blanks and tabs), argv[0] the program's path
 * from the end of its environment (DOS 3 and later), constructors, main,
 * and the terminate call with main's result. */
#include <stdlib.h>
#include <string.h>

#include "platform/dos.h"
#include "platform/dos16/dos16.h"

extern "C" {
int dos16_main(int argc, char** argv);
void __dos16_setpsp(word psp);
typedef void (*ctor_t)(void);
extern ctor_t __init_array_start[], __init_array_end[];
/* Sets up the floating-point unit; linked only into programs that use it. */
void dos16_fpuinit(void) __attribute__((weak));
}

#define MAXARGS 16

static char tail[128];
static char progpath[80];
static char* args[MAXARGS + 1];

/* The program's path after the environment's strings; 0 when absent. */
static int findpath(word env) {
  word off = 0;
  if (!env) return 0;
  while (off < 32000 && !(peekb(env, off) == 0 && peekb(env, (word)(off + 1)) == 0)) off++;
  if (off >= 32000) return 0;
  off = (word)(off + 2);
  if (peek(env, off) < 1) return 0;
  off = (word)(off + 2);
  int n = 0;
  while (n < (int)sizeof progpath - 1 && (progpath[n] = (char)peekb(env, (word)(off + n))) != 0) n++;
  progpath[n] = 0;
  return n > 0;
}

extern "C" void __dos16_start(void) {
  word psp = dos16_seg();
  __dos16_setpsp(psp);

  if (!findpath(peek(psp, 0x2C))) strcpy(progpath, "WEXLINK.EXE");

  int len = peekb(psp, 0x80);
  if (len > 126) len = 126;
  farread(tail, psp, 0x81, (unsigned)len);
  tail[len] = 0;

  int argc = 0;
  args[argc++] = progpath;
  char* p = tail;
  while (*p && *p != '\r' && argc < MAXARGS) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p || *p == '\r') break;
    args[argc++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') p++;
    if (*p) *p++ = 0;
  }
  args[argc] = 0;

  if (dos16_fpuinit) dos16_fpuinit();
  for (ctor_t* c = __init_array_start; c < __init_array_end; c++) (*c)();

  exit(dos16_main(argc, args));
}
