/* Exact decimal forms of doubles for %e and %f, in integer arithmetic only
 * (no floating-point unit needed). The double's value m * 2^e is written as
 * the integer m * 2^e (e >= 0) or m * 5^-e with the decimal point -e places
 * from the right (e < 0); its decimal digits are then rounded to the
 * precision asked, exact ties to the even digit, as the host's C library
 * does in its default rounding mode. */
#include <string.h>

#include "format.h"

namespace {

const int kLimbs = 170;  /* 16-bit limbs: m * 5^1074 needs about 2550 bits */
const int kDigits = 800; /* its decimal digits */

unsigned short num[kLimbs];
int nlimbs;
char dec[kDigits + 4];
char text[400];

void mulsmall(unsigned long factor) {
  unsigned long carry = 0;
  for (int i = 0; i < nlimbs; i++) {
    unsigned long t = (unsigned long)num[i] * factor + carry;
    num[i] = (unsigned short)t;
    carry = t >> 16;
  }
  while (carry) {
    num[nlimbs++] = (unsigned short)carry;
    carry >>= 16;
  }
}

/* Divides by 10000 in place; the remainder. */
unsigned divsmall(void) {
  unsigned long rem = 0;
  for (int i = nlimbs - 1; i >= 0; i--) {
    unsigned long t = (rem << 16) | num[i];
    num[i] = (unsigned short)(t / 10000UL);
    rem = t % 10000UL;
  }
  while (nlimbs > 0 && num[nlimbs - 1] == 0) nlimbs--;
  return (unsigned)rem;
}

/* The digits of the number into dec, most significant first; their count. */
int todecimal(void) {
  static char rev[kDigits + 4];
  int n = 0;
  while (nlimbs > 0) {
    unsigned r = divsmall();
    for (int i = 0; i < 4; i++) {
      rev[n++] = (char)('0' + r % 10);
      r /= 10;
    }
  }
  while (n > 1 && rev[n - 1] == '0') n--;
  if (n == 0) rev[n++] = '0';
  for (int i = 0; i < n; i++) dec[i] = rev[n - 1 - i];
  dec[n] = 0;
  return n;
}

/* Rounds dec (len digits) to its first keep digits, ties to even; 1 when
 * the rounding carried into a new leading digit (dec then holds "1000..."). */
int roundto(int len, int keep) {
  if (keep >= len) return 0;
  if (keep < 0) {
    for (int i = 0; i < len; i++) dec[i] = '0';
    return 0;
  }
  int up;
  char next = dec[keep];
  if (next > '5') {
    up = 1;
  } else if (next < '5') {
    up = 0;
  } else {
    int rest = 0;
    for (int i = keep + 1; i < len; i++)
      if (dec[i] != '0') rest = 1;
    up = rest || (keep > 0 && ((dec[keep - 1] - '0') & 1));
  }
  for (int i = keep; i < len; i++) dec[i] = '0';
  if (!up) return 0;
  for (int i = keep - 1; i >= 0; i--) {
    if (dec[i] == '9') {
      dec[i] = '0';
    } else {
      dec[i]++;
      return 0;
    }
  }
  memmove(dec + 1, dec, (size_t)len);
  dec[0] = '1';
  return 1;
}

}  // namespace

static int fmtdouble(char* out, unsigned long lo, unsigned long hi, char conv, int prec, int flags) {
  int pos = 0;
  int negative = (int)(hi >> 31);
  int bexp = (int)((hi >> 20) & 0x7FF);
  unsigned long mhi = hi & 0xFFFFFUL;

  if (negative)
    out[pos++] = '-';
  else if (flags & FMT_PLUS)
    out[pos++] = '+';
  else if (flags & FMT_SPACE)
    out[pos++] = ' ';
  if (bexp == 0x7FF) {
    strcpy(out + pos, (mhi | lo) ? "nan" : "inf");
    return pos + 3;
  }
  if (prec > 300) prec = 300;

  /* m * 2^e */
  int e;
  if (bexp == 0) {
    e = -1074;
  } else {
    mhi |= 0x100000UL;
    e = bexp - 1075;
  }
  num[0] = (unsigned short)lo;
  num[1] = (unsigned short)(lo >> 16);
  num[2] = (unsigned short)mhi;
  num[3] = (unsigned short)(mhi >> 16);
  nlimbs = 4;
  while (nlimbs > 0 && num[nlimbs - 1] == 0) nlimbs--;
  int point = 0; /* digits right of the decimal point */
  if (e >= 0) {
    for (int i = e; i > 0; i -= 15) mulsmall(1UL << (i > 15 ? 15 : i));
  } else {
    point = -e;
    for (int i = point; i > 0; i -= 6) {
      unsigned long f = 1;
      for (int j = 0; j < (i > 6 ? 6 : i); j++) f *= 5;
      mulsmall(f);
    }
  }
  int len = todecimal();
  int zero = (len == 1 && dec[0] == '0');

  if (conv == 'f') {
    /* digits left of the point: len - point (may be <= 0) */
    int intdigits = len - point;
    int keep = intdigits + prec;
    if (roundto(len, keep)) {
      len++;
      intdigits++;
    }
    if (intdigits <= 0) {
      out[pos++] = '0';
    } else {
      memcpy(out + pos, dec, (size_t)intdigits);
      pos += intdigits;
    }
    if (prec > 0 || (flags & FMT_ALT)) out[pos++] = '.';
    for (int i = 0; i < prec; i++) {
      int idx = intdigits + i;
      out[pos++] = (idx >= 0 && idx < len) ? dec[idx] : '0';
    }
    out[pos] = 0;
    return pos;
  }

  /* e form: d.ddd e+XX */
  int exp10 = zero ? 0 : len - 1 - point;
  if (!zero && roundto(len, prec + 1)) {
    len++;
    exp10++;
  }
  out[pos++] = dec[0];
  if (prec > 0 || (flags & FMT_ALT)) out[pos++] = '.';
  for (int i = 1; i <= prec; i++) out[pos++] = (i < len && !zero) ? dec[i] : '0';
  out[pos++] = conv == 'E' ? 'E' : 'e';
  out[pos++] = exp10 < 0 ? '-' : '+';
  int ax = exp10 < 0 ? -exp10 : exp10;
  if (ax >= 100) out[pos++] = (char)('0' + ax / 100);
  out[pos++] = (char)('0' + ax / 10 % 10);
  out[pos++] = (char)('0' + ax % 10);
  out[pos] = 0;
  return pos;
}

extern "C" const char* dos16_fmtdouble(int* len, unsigned long lo, unsigned long hi, char conv, int prec, int flags) {
  *len = fmtdouble(text, lo, hi, conv, prec, flags);
  return text;
}
