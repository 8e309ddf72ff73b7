/* The escape sequences the terminal acts on in received text: cursor
 * position (ESC [ row ; col H), home (ESC [ H), clear screen (ESC [ 2 J),
 * save and restore of the cursor (ESC [ s, ESC [ u). Every other sequence
 * ending in a letter is swallowed; one that runs to 9 bytes is abandoned
 * and shown as text. */
#ifndef TERMINAL_ANSI_H
#define TERMINAL_ANSI_H

#include "platform/dos.h"

namespace wexlink {

extern char ansibuf[10]; /* bytes of the sequence being collected, or of this call */
extern byte inescape;    /* a sequence is being collected */
extern short ansiindex;  /* where the next byte goes in ansibuf */
extern short savedx;     /* cursor saved by ESC [ s */
extern short savedy;

/* Takes one received byte and returns the text to show for it (valid until
 * the next call). Acts on the current console window, which must be the
 * terminal window. */
const char* ansi(byte c);

}  // namespace wexlink

#endif
