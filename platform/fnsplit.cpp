/* Path splitting as the DOS libraries do it: drive, directory (with its
 * trailing backslash), name, and extension (with its dot). Both slash forms
 * separate directories. Each part is cut to its field's size. */
#include <string.h>

#include "platform/dos.h"

static void copypart(char* dst, const char* src, unsigned len, unsigned max) {
  if (!dst) return;
  if (len > max - 1) len = max - 1;
  memcpy(dst, src, len);
  dst[len] = 0;
}

int fnsplit(const char* path, char* drive, char* dir, char* name, char* ext) {
  int flags = 0;
  const char* p = path;
  while (*p == ' ') p++;
  const char* end = p + strlen(p);
  if (end - p > MAXPATH - 1) end = p + MAXPATH - 1;

  if (end - p >= 2 && p[1] == ':') {
    copypart(drive, p, 2, MAXDRIVE);
    flags |= DRIVE;
    p += 2;
  } else {
    copypart(drive, p, 0, MAXDRIVE);
  }

  const char* lastsep = 0;
  for (const char* q = p; q < end; q++)
    if (*q == '\\' || *q == '/') lastsep = q;
  if (lastsep) {
    copypart(dir, p, (unsigned)(lastsep + 1 - p), MAXDIR);
    flags |= DIRECTORY;
    p = lastsep + 1;
  } else {
    copypart(dir, p, 0, MAXDIR);
  }

  const char* dot = 0;
  for (const char* q = p; q < end; q++)
    if (*q == '.') dot = q;
  /* "." and ".." are names, not extensions */
  if (dot && (strncmp(p, ".", (size_t)(end - p)) == 0 || strncmp(p, "..", (size_t)(end - p)) == 0)) dot = 0;
  const char* nameend = dot ? dot : end;
  copypart(name, p, (unsigned)(nameend - p), MAXFILE);
  if (nameend > p) flags |= FILENAME;
  if (dot) {
    copypart(ext, dot, (unsigned)(end - dot), MAXEXT);
    flags |= EXTENSION;
  } else {
    copypart(ext, "", 0, MAXEXT);
  }
  for (const char* q = path; *q; q++)
    if (*q == '*' || *q == '?') flags |= WILDCARDS;
  return flags;
}
