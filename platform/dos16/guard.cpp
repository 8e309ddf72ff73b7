/* Ctrl-Break and critical-error handlers for the program's run: installed
 * by the DOS entry of a program that hooks vectors, and the vectors they
 * replaced put back when the program ends (DOS also restores both from the
 * prefix at its end). */
#include "platform/dos.h"
#include "platform/dos16/dos16.h"

extern "C" {
void __dos16_break_handler(void);
void __dos16_criterr_handler(void);
}

static farptr oldbreak, oldcriterr;
static int guarded;

static farptr here(void (*fn)(void)) { return MK_FP(dos16_seg(), dos16_off((const void*)fn)); }

extern "C" void dos16_guard(void) {
  if (guarded) return;
  oldbreak = getvect(0x23);
  oldcriterr = getvect(0x24);
  setvect(0x23, here(__dos16_break_handler));
  setvect(0x24, here(__dos16_criterr_handler));
  guarded = 1;
}

extern "C" void dos16_unguard(void) {
  if (!guarded) return;
  setvect(0x23, oldbreak);
  setvect(0x24, oldcriterr);
  guarded = 0;
}
