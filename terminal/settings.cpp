#include "terminal/settings.h"

namespace wexlink {

ioport iop1 = {0x3F8, 0x0C};
short bauddiv = 12;
word xfrbauddiv = 12;
short chardelay = 10;
char uploadstring[LINELEN];
char downloadstring[LINELEN];
char programname[MAXFILE];
char filename[32];
char extension[32];
char s[LINELEN];
char filespec[LINELEN];
farptr oldirqvect;
farptr oldtimervect;

}  // namespace wexlink
