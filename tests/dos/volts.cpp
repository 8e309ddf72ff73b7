/* VOLTS.COM: TELDEMO's volts of converter readings, as its converter stage
 * prints them (VoltsOf and SngField on the x87), one reading a line:
 * "<counts> <field>". For comparing the DOS build's arithmetic and number
 * fields with the host build's. Readings: 0 to 4095, then a few beyond. */
#include <stdio.h>

#include "example/demo.h"
#include "example/numfmt.h"

static void show(short counts) {
  char field[NUMLEN];
  teldemo::SngField(field, teldemo::VoltsOf(counts));
  printf("%d %s\n", counts, field);
}

extern "C" int dos16_main(int argc, char** argv) {
  static const short beyond[] = {-1, -2, -100, -4095, -4096, 4096, 8191, 10000, 16384, 32767, -32768};
  unsigned i;
  for (i = 0; i < 4096; i++) show((short)i);
  for (i = 0; i < sizeof beyond / sizeof beyond[0]; i++) show(beyond[i]);
  return 0;
}
