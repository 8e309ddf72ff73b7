/* File streams opened by DOS name. A program that opens files includes this
 * after <stdio.h> and goes on calling fopen, fread, fwrite, fgets, ferror
 * and fclose as usual.
 *
 * In the real-mode build the C library opens every file through DOS, so
 * this header adds nothing there. On the host, fopen is the seam's and
 * behaves as the DOS C library does: the name is a DOS name (a backslash
 * separates directories, a drive cannot be opened); only regular files
 * open, and a FIFO or device is refused at once instead of waiting; every
 * write goes straight to the file, so a short count from fwrite or an EOF
 * from fclose means the data did not get there; a text stream ("t" or no
 * "b" in the mode) reads CR LF as LF and ends at a Ctrl-Z. */
#ifndef PLATFORM_DOSFILE_H
#define PLATFORM_DOSFILE_H

#include <stdio.h>

#ifndef DOS16_STDIO_H
/* Modes "r", "w", "a", with "+" and "b" or "t" as in C. */
FILE* dosfopen(const char* name, const char* mode);
#undef fopen
#define fopen dosfopen
#endif

#endif
