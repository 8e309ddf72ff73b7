/* The terminal's two console windows: the terminal window (rows 1-24,
 * attribute 7) for what the board sends, and the status window (row 25,
 * attribute 0x70) for the status line, prompts and transfer counts. Each
 * keeps its own cursor while the other is current. */
#ifndef TERMINAL_WINDOWS_H
#define TERMINAL_WINDOWS_H

#include "platform/dos.h"

namespace wexlink {

extern short whichwindow; /* 0 terminal window, 1 status window */
extern short termx, termy;
extern short statx, staty;

void useterminalwindow(void);
void usestatuswindow(void);
void normalstatus(void);
byte buildstring(char* buffer);

}  // namespace wexlink

#endif
