/* Board identification: the BIOS system-configuration service (INT 15h,
 * AH = C0h). On success ES:BX points at the configuration table, whose word
 * at offset 2 holds the model byte (low) and the submodel byte (high). */
#ifndef COMMON_BOARDID_H
#define COMMON_BOARDID_H

#include "platform/dos.h"

#define BOARD_WEXMOOR 0x43FD  /* model 0xFD, submodel 0x43 'C' */
#define BOARD_TELLURIN 0x44FD /* model 0xFD, submodel 0x44 'D' */

/* Returns 1 and stores the word at offset 2 of the table when the call
 * succeeds (carry clear and AH = 0), 0 otherwise; what a failure means is
 * the caller's to decide. */
byte getboardid(word* ident);

#endif
