/* Numbers from text. */
#include <stdlib.h>

extern "C" {

int abs(int v) { return v < 0 ? -v : v; }
long labs(long v) { return v < 0 ? -v : v; }

static int digitvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

unsigned long strtoul(const char* s, char** end, int base) {
  const char* p = s;
  unsigned long v = 0;
  int neg = 0, any = 0;

  while (*p == ' ' || (*p >= 9 && *p <= 13)) p++;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitvalue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  for (; digitvalue(*p) < base; p++, any = 1) v = v * (unsigned long)base + (unsigned long)digitvalue(*p);
  if (end) *end = (char*)(any ? p : s);
  return neg ? 0UL - v : v;
}

long strtol(const char* s, char** end, int base) { return (long)strtoul(s, end, base); }
long atol(const char* s) { return strtol(s, 0, 10); }
int atoi(const char* s) { return (int)strtol(s, 0, 10); }
}
