/* SCRDUMP.COM: writes the characters of the 80 by 25 text screen, read from
 * display memory at B800:0000, to standard output: one line per row, blanks
 * at the row's end dropped. For the DOS program tests, after the program
 * under test has ended. */
#include <stdio.h>

#include "platform/dos.h"

extern "C" int dos16_main(int argc, char** argv) {
  byte cells[160];
  char line[81];
  int row, col, n;
  for (row = 0; row < 25; row++) {
    farread(cells, 0xB800, (word)(row * 160), sizeof cells);
    n = 0;
    for (col = 0; col < 80; col++) {
      line[col] = (char)cells[col * 2];
      if (line[col] != ' ' && line[col] != 0) n = col + 1;
    }
    line[n] = 0;
    printf("%s\n", line);
  }
  return 0;
}
