/* printf's conversions: %d %i %u %x %X %o %c %s %p %% with the flags
 * - + blank # 0, width and precision (also as *), and the sizes h, hh, l
 * and z; %e %E %f through the floating-point formatter when the program
 * links it. */
#include "format.h"

#include <string.h>

namespace {

struct dbits {
  unsigned long lo, hi;
};

void pad(dos16_sink* k, char c, int n) {
  while (n-- > 0) k->put(k, c);
}

void emit(dos16_sink* k, const char* s, int n) {
  for (int i = 0; i < n; i++) k->put(k, s[i]);
}

/* A number field: prefix (sign or 0x), then digits padded to width. */
void field(dos16_sink* k, const char* prefix, const char* digits, int ndigits, int prec, int width, int flags) {
  int plen = (int)strlen(prefix);
  int zeros = prec > ndigits ? prec - ndigits : 0;
  int len = plen + zeros + ndigits;
  if (!(flags & FMT_LEFT) && !(flags & FMT_ZERO && prec < 0)) pad(k, ' ', width - len);
  emit(k, prefix, plen);
  if (!(flags & FMT_LEFT) && (flags & FMT_ZERO) && prec < 0) pad(k, '0', width - len);
  pad(k, '0', zeros);
  emit(k, digits, ndigits);
  if (flags & FMT_LEFT) pad(k, ' ', width - len);
}

}  // namespace

int dos16_format(dos16_sink* k, const char* fmt, va_list ap) {
  char digits[24];
  for (const char* p = fmt; *p; p++) {
    if (*p != '%') {
      k->put(k, *p);
      continue;
    }
    p++;
    int flags = 0;
    for (;; p++) {
      if (*p == '-')
        flags |= FMT_LEFT;
      else if (*p == '+')
        flags |= FMT_PLUS;
      else if (*p == ' ')
        flags |= FMT_SPACE;
      else if (*p == '#')
        flags |= FMT_ALT;
      else if (*p == '0')
        flags |= FMT_ZERO;
      else
        break;
    }
    int width = 0;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        flags |= FMT_LEFT;
        width = -width;
      }
      p++;
    } else {
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int prec = -1;
    if (*p == '.') {
      p++;
      prec = 0;
      if (*p == '*') {
        prec = va_arg(ap, int);
        p++;
      } else {
        while (*p >= '0' && *p <= '9') prec = prec * 10 + (*p++ - '0');
      }
    }
    int size = 0; /* -2 hh, -1 h, 1 l */
    if (*p == 'h') {
      size = -1;
      if (*++p == 'h') size = -2, p++;
    } else if (*p == 'l' || *p == 'z') {
      size = 1;
      p++;
    }
    char conv = *p;
    if (!conv) break;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long v;
        const char* prefix = "";
        if (conv == 'd' || conv == 'i') {
          long s = size == 1 ? va_arg(ap, long) : va_arg(ap, int);
          if (size == -1) s = (short)s;
          if (size == -2) s = (signed char)s;
          if (s < 0) {
            prefix = "-";
            v = 0UL - (unsigned long)s;
          } else {
            prefix = (flags & FMT_PLUS) ? "+" : (flags & FMT_SPACE) ? " " : "";
            v = (unsigned long)s;
          }
        } else {
          v = size == 1 ? va_arg(ap, unsigned long) : va_arg(ap, unsigned int);
          if (size == -1) v = (unsigned short)v;
          if (size == -2) v = (unsigned char)v;
        }
        unsigned base = (conv == 'x' || conv == 'X') ? 16 : conv == 'o' ? 8 : 10;
        const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        int n = 0;
        char rev[24];
        while (v) {
          rev[n++] = set[v % base];
          v /= base;
        }
        if (n == 0 && prec != 0) rev[n++] = '0';
        if ((flags & FMT_ALT) && base == 8 && rev[n - 1] != '0') rev[n++] = '0';
        for (int i = 0; i < n; i++) digits[i] = rev[n - 1 - i];
        if ((flags & FMT_ALT) && base == 16 && !(n == 1 && digits[0] == '0')) prefix = conv == 'X' ? "0X" : "0x";
        field(k, prefix, digits, n, prec, width, flags);
        break;
      }
      case 'p': {
        unsigned long v = (unsigned long)va_arg(ap, void*);
        int n = 4;
        for (int i = 0; i < 4; i++) digits[i] = "0123456789ABCDEF"[(v >> (12 - 4 * i)) & 15];
        field(k, "", digits, n, -1, width, flags & FMT_LEFT);
        break;
      }
      case 'c': {
        char c = (char)va_arg(ap, int);
        field(k, "", &c, 1, -1, width, flags & FMT_LEFT);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        int n = 0;
        while (s[n] && (prec < 0 || n < prec)) n++;
        field(k, "", s, n, -1, width, flags & FMT_LEFT);
        break;
      }
      case 'e':
      case 'E':
      case 'f': {
        dbits b = va_arg(ap, dbits);
        if (!dos16_fmtdouble) {
          field(k, "", "?", 1, -1, width, flags & FMT_LEFT);
          break;
        }
        int n;
        const char* text = dos16_fmtdouble(&n, b.lo, b.hi, conv, prec < 0 ? 6 : prec, flags);
        /* the sign, when there is one, stays in front of zero padding */
        int signlen = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
        char sign[2] = {text[0], 0};
        field(k, signlen ? sign : "", text + signlen, n - signlen, -1, width, flags);
        break;
      }
      case '%':
        k->put(k, '%');
        break;
      default: /* an unknown conversion is shown as it stands */
        k->put(k, '%');
        k->put(k, conv);
        break;
    }
  }
  return (int)k->count;
}
