/* sscanf for the conversions %d %i %u %x %c %s %n and %%, with widths, the
 * size l and assignment suppression (*). It returns the number of fields
 * stored, or EOF when the input ends before the first conversion. */
#include <stdarg.h>
#include <stdio.h>

namespace {

int isblank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

int digit(char c, int base) {
  int v = (c >= '0' && c <= '9')   ? c - '0'
          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                   : 99;
  return v < base ? v : -1;
}

}  // namespace

extern "C" int sscanf(const char* s, const char* fmt, ...) {
  va_list ap;
  const char* in = s;
  int stored = 0, convs = 0;

  va_start(ap, fmt);
  for (const char* p = fmt; *p; p++) {
    if (isblank(*p)) {
      while (isblank(*in)) in++;
      continue;
    }
    if (*p != '%' || p[1] == '%') {
      if (*p == '%') p++;
      if (*in == 0) goto inputend;
      if (*in != *p) goto done;
      in++;
      continue;
    }
    p++;
    int skip = 0, width = 0, islong = 0;
    if (*p == '*') skip = 1, p++;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    if (*p == 'l' || *p == 'h') islong = (*p++ == 'l');
    char conv = *p;
    if (!conv) break;
    if (conv == 'n') {
      if (!skip) *va_arg(ap, int*) = (int)(in - s);
      continue;
    }
    if (conv != 'c')
      while (isblank(*in)) in++;
    if (*in == 0) goto inputend;
    if (width == 0) width = conv == 'c' ? 1 : 0x7FFF;
    convs++;
    if (conv == 'c') {
      char* d = skip ? 0 : va_arg(ap, char*);
      for (; width > 0 && *in; width--, in++)
        if (d) *d++ = *in;
      if (d) stored++;
    } else if (conv == 's') {
      char* d = skip ? 0 : va_arg(ap, char*);
      for (; width > 0 && *in && !isblank(*in); width--, in++)
        if (d) *d++ = *in;
      if (d) *d = 0, stored++;
    } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X') {
      int base = (conv == 'x' || conv == 'X') ? 16 : 10;
      int neg = 0, any = 0;
      unsigned long v = 0;
      if ((*in == '-' || *in == '+') && width > 1) neg = (*in++ == '-'), width--;
      if (base == 16 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X') && width > 2 && digit(in[2], 16) >= 0)
        in += 2, width -= 2;
      for (; width > 0 && digit(*in, base) >= 0; width--, in++, any = 1)
        v = v * (unsigned long)base + (unsigned long)digit(*in, base);
      if (!any) goto done;
      if (neg) v = 0UL - v;
      if (!skip) {
        if (islong)
          *va_arg(ap, long*) = (long)v;
        else
          *va_arg(ap, int*) = (int)v;
        stored++;
      }
    } else {
      goto done;
    }
  }
  goto done;
inputend:
  va_end(ap);
  return convs == 0 ? EOF : stored;
done:
  va_end(ap);
  return stored;
}
