/* WEXLINK's settings and work buffers: program-wide, filled at start-up,
 * read by the terminal loop, the UART driver and the transfers. */
#ifndef TERMINAL_SETTINGS_H
#define TERMINAL_SETTINGS_H

#include "platform/dos.h"
#include "terminal/uart8250.h"

namespace wexlink {

#define LINELEN 130 /* room for 129 characters and the ending zero */

extern ioport iop1;     /* the serial port in use */
extern short bauddiv;   /* link-rate divisor: 115200 / rate */
extern word xfrbauddiv; /* divisor used while a file is transferred */
extern short chardelay; /* ms before each character of a command line */
extern char uploadstring[LINELEN];
extern char downloadstring[LINELEN];
extern char programname[MAXFILE];
extern char filename[32];
extern char extension[32];
extern char s[LINELEN];
extern char filespec[LINELEN];
extern farptr oldirqvect;   /* the serial line's vector found at start-up */
extern farptr oldtimervect; /* the timer-tick vector found at start-up */

}  // namespace wexlink

#endif
