/* The upload and download commands (Alt-U, Alt-D). */
#ifndef TERMINAL_TRANSFER_H
#define TERMINAL_TRANSFER_H

#include "platform/dos.h"

namespace wexlink {

byte uploadfile(void);
byte downloadfile(void);

}  // namespace wexlink

#endif
