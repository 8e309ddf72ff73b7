/* TELDEMO's number fields. A single-precision value is written from its
 * decimal expansion to 16 significant digits, rounded to 7, with trailing
 * zeros dropped; small and large values go into exponent form. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example/numfmt.h"

namespace teldemo {

void IntField(char* out, long value) {
  unsigned long mag;
  char sign;

  if (value < 0) {
    sign = '-';
    mag = 0UL - (unsigned long)value;
  } else {
    sign = ' ';
    mag = (unsigned long)value;
  }
  sprintf(out, "%c%lu ", sign, mag);
}

void SngNumber(char* out, float value) {
  double v = value;
  char expansion[40];
  char digits[20];
  int ndigits, pow10first, lastpow, i, pos, carry;

  pos = 0;
  if (v < 0) {
    out[pos++] = '-';
    v = -v;
  }
  if (v == 0) {
    strcpy(out + pos, "0");
    return;
  }

  /* d.ddddddddddddddde+XX: sixteen significant digits and the power of ten
   * of the first one. */
  sprintf(expansion, "%.15e", v);
  digits[0] = expansion[0];
  for (i = 1; i < 16; i++) digits[i] = expansion[i + 1];
  pow10first = atoi(expansion + 18);

  /* Round to seven digits on the eighth. */
  carry = digits[7] >= '5';
  for (i = 6; i >= 0 && carry; i--) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      digits[i]++;
      carry = 0;
    }
  }
  if (carry) {
    /* 9999999.5 and the like: the digit 1 one power of ten higher. */
    digits[0] = '1';
    for (i = 1; i < 7; i++) digits[i] = '0';
    pow10first++;
  }
  ndigits = 7;
  while (ndigits > 1 && digits[ndigits - 1] == '0') ndigits--;
  digits[ndigits] = 0;
  lastpow = pow10first - (ndigits - 1);

  if (lastpow >= -7 && ndigits + lastpow <= 7) {
    int intdigits = ndigits + lastpow;
    if (intdigits <= 0) {
      out[pos++] = '.';
      for (i = 0; i < -intdigits; i++) out[pos++] = '0';
      strcpy(out + pos, digits);
    } else if (intdigits < ndigits) {
      memcpy(out + pos, digits, (size_t)intdigits);
      pos += intdigits;
      out[pos++] = '.';
      strcpy(out + pos, digits + intdigits);
    } else {
      strcpy(out + pos, digits);
      pos += ndigits;
      for (i = 0; i < lastpow; i++) out[pos++] = '0';
      out[pos] = 0;
    }
  } else {
    out[pos++] = digits[0];
    if (ndigits > 1) {
      out[pos++] = '.';
      strcpy(out + pos, digits + 1);
      pos += ndigits - 1;
    }
    sprintf(out + pos, "E%c%02d", pow10first < 0 ? '-' : '+', abs(pow10first));
  }
}

void SngField(char* out, float value) {
  if (value < 0) {
    SngNumber(out, value);
  } else {
    out[0] = ' ';
    SngNumber(out + 1, value);
  }
  strcat(out, " ");
}

void HexForm(char* out, unsigned short value) { sprintf(out, "%X", (unsigned)value); }

}  // namespace teldemo
