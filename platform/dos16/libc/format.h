/* The formatted-output engine shared by the printf family: it hands each
 * byte of the result to a sink. */
#ifndef DOS16_FORMAT_H
#define DOS16_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

struct dos16_sink {
  void (*put)(struct dos16_sink* k, char c);
  char* buf;    /* string sinks: where bytes go */
  size_t size;  /* room in buf, the ending zero included */
  size_t count; /* bytes produced so far, stored or not */
  void* file;   /* stream sinks */
};

/* Formats into k; the number of bytes produced. */
int dos16_format(struct dos16_sink* k, const char* fmt, va_list ap);

/* Flags of a conversion, as the floating-point formatter gets them. */
#define FMT_LEFT 0x01
#define FMT_PLUS 0x02
#define FMT_SPACE 0x04
#define FMT_ALT 0x08
#define FMT_ZERO 0x10

/* The decimal form of a double given by its bits, for %e, %E and %f: the
 * text (valid until the next call) and its length in *len. Linked only into
 * programs that format floating-point numbers. */
extern "C" const char* dos16_fmtdouble(int* len, unsigned long lo, unsigned long hi, char conv, int prec, int flags)
    __attribute__((weak));

#endif
