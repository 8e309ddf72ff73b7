/* Streams over DOS handles: open (3Dh/3Ch), read (3Fh), write (40h),
 * close (3Eh), delete (41h), terminate (4Ch). Reading streams keep a
 * BUFSIZ-byte buffer; writes go straight to DOS, text streams with each
 * line feed written as CR LF. A text stream ends at a Ctrl-Z. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../dos16.h"
#include "format.h"

namespace {

FILE files[FOPEN_MAX] = {
    {0, DOS16_FOPEN | DOS16_FREAD | DOS16_FTEXT, 0, 0, 0, 0},
    {1, DOS16_FOPEN | DOS16_FWRITE | DOS16_FTEXT, 0, 0, 0, 0},
    {2, DOS16_FOPEN | DOS16_FWRITE | DOS16_FTEXT, 0, 0, 0, 0},
};
/* read buffers of the opened files; standard input reads unbuffered */
unsigned char buffers[FOPEN_MAX - 3][BUFSIZ];
unsigned char stdinbuf[1];

/* Raw DOS write of n bytes; 0 when DOS did not take them all. */
int rawwrite(FILE* f, const void* p, unsigned n) {
  dos16regs r;
  if (n == 0) return 1;
  r.bx = f->handle;
  r.cx = (unsigned short)n;
  r.dx = dos16_off(p);
  if (dos16_call(0x40, &r) || r.ax != n) {
    f->state |= DOS16_SERR;
    return 0;
  }
  return 1;
}

/* Fills the read buffer; 0 at the end of the file or on an error. */
int refill(FILE* f) {
  dos16regs r;
  if (f->state & (DOS16_SEOF | DOS16_SERR)) return 0;
  if (!f->buf) f->buf = f == stdin ? stdinbuf : buffers[f - files - 3];
  r.bx = f->handle;
  r.cx = f == stdin ? 1 : BUFSIZ;
  r.dx = dos16_off(f->buf);
  if (dos16_call(0x3F, &r)) {
    f->state |= DOS16_SERR;
    return 0;
  }
  f->pos = 0;
  f->len = r.ax;
  if (f->len == 0) {
    f->state |= DOS16_SEOF;
    return 0;
  }
  return 1;
}

/* One byte without text translation; EOF at the end. */
int rawgetc(FILE* f) {
  if (f->pos >= f->len && !refill(f)) return EOF;
  return f->buf[f->pos++];
}

int getbyte(FILE* f) {
  int c = rawgetc(f);
  if (!(f->mode & DOS16_FTEXT)) return c;
  if (c == 0x1A) {
    f->pos--; /* stays at the Ctrl-Z */
    f->state |= DOS16_SEOF;
    return EOF;
  }
  if (c == '\r') {
    int d = rawgetc(f);
    if (d == '\n') return '\n';
    if (d != EOF) f->pos--;
  }
  return c;
}

void sinkstring(dos16_sink* k, char c) {
  if (k->count + 1 < k->size) k->buf[k->count] = c;
  k->count++;
}

}  // namespace

extern "C" {

FILE* const stdin = &files[0];
FILE* const stdout = &files[1];
FILE* const stderr = &files[2];

FILE* fopen(const char* name, const char* mode) {
  FILE* f = 0;
  dos16regs r;
  for (int i = 3; i < FOPEN_MAX; i++)
    if (!(files[i].mode & DOS16_FOPEN)) {
      f = &files[i];
      break;
    }
  if (!f) return 0;
  int binary = strchr(mode, 'b') != 0;
  r.dx = dos16_off(name);
  if (mode[0] == 'r') {
    r.ax = strchr(mode, '+') ? 2 : 0;
    if (dos16_call(0x3D, &r)) return 0;
    f->mode = DOS16_FREAD | (strchr(mode, '+') ? DOS16_FWRITE : 0);
  } else if (mode[0] == 'w') {
    r.cx = 0;
    if (dos16_call(0x3C, &r)) return 0;
    f->mode = DOS16_FWRITE;
  } else if (mode[0] == 'a') {
    r.ax = 1;
    if (dos16_call(0x3D, &r)) {
      r.cx = 0;
      r.dx = dos16_off(name);
      if (dos16_call(0x3C, &r)) return 0;
    } else {
      unsigned short h = r.ax;
      r.bx = h;
      r.cx = r.dx = 0;
      r.ax = 2; /* seek to the end */
      dos16_call(0x42, &r);
      r.ax = h;
    }
    f->mode = DOS16_FWRITE;
  } else {
    return 0;
  }
  f->handle = r.ax;
  f->mode |= DOS16_FOPEN | (binary ? 0 : DOS16_FTEXT);
  f->state = 0;
  f->pos = f->len = 0;
  f->buf = 0;
  return f;
}

int fclose(FILE* f) {
  dos16regs r;
  if (!f || !(f->mode & DOS16_FOPEN)) return EOF;
  int bad = (f->state & DOS16_SERR) != 0;
  f->mode = 0;
  if (f->handle <= 2) return bad ? EOF : 0;
  r.bx = f->handle;
  if (dos16_call(0x3E, &r)) bad = 1;
  return bad ? EOF : 0;
}

int fflush(FILE* f) { return 0; }

void dos16_closeall(void) {
  for (int i = 3; i < FOPEN_MAX; i++)
    if (files[i].mode & DOS16_FOPEN) fclose(&files[i]);
}

int remove(const char* name) {
  dos16regs r;
  r.dx = dos16_off(name);
  return dos16_call(0x41, &r) ? -1 : 0;
}

size_t fread(void* p, size_t size, size_t n, FILE* f) {
  size_t want = size * n, got = 0;
  unsigned char* d = (unsigned char*)p;
  if (!(f->mode & DOS16_FREAD) || size == 0) return 0;
  while (got < want) {
    int c = getbyte(f);
    if (c == EOF) break;
    d[got++] = (unsigned char)c;
  }
  return got / size;
}

size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  size_t want = size * n;
  const char* s = (const char*)p;
  if (!(f->mode & DOS16_FWRITE) || size == 0) return 0;
  if (!(f->mode & DOS16_FTEXT)) return rawwrite(f, s, (unsigned)want) ? n : 0;
  size_t done = 0;
  while (done < want) {
    size_t run = 0;
    while (done + run < want && s[done + run] != '\n') run++;
    if (!rawwrite(f, s + done, (unsigned)run)) return done / size;
    done += run;
    if (done < want) {
      if (!rawwrite(f, "\r\n", 2)) return done / size;
      done++;
    }
  }
  return n;
}

int fgetc(FILE* f) {
  if (!(f->mode & DOS16_FREAD)) return EOF;
  return getbyte(f);
}

char* fgets(char* s, int n, FILE* f) {
  int i = 0;
  if (n <= 0 || !(f->mode & DOS16_FREAD)) return 0;
  while (i < n - 1) {
    int c = getbyte(f);
    if (c == EOF) break;
    s[i++] = (char)c;
    if (c == '\n') break;
  }
  s[i] = 0;
  return i ? s : 0;
}

int fputc(int c, FILE* f) {
  char ch = (char)c;
  return fwrite(&ch, 1, 1, f) == 1 ? (unsigned char)c : EOF;
}

int fputs(const char* s, FILE* f) { return fwrite(s, 1, strlen(s), f) == strlen(s) ? 0 : EOF; }
int puts(const char* s) { return fputs(s, stdout) == 0 && fputc('\n', stdout) != EOF ? 0 : EOF; }
int putchar(int c) { return fputc(c, stdout); }
int ferror(FILE* f) { return (f->state & DOS16_SERR) != 0; }
int feof(FILE* f) { return (f->state & DOS16_SEOF) != 0; }
void clearerr(FILE* f) { f->state = 0; }

int vsnprintf(char* s, size_t n, const char* fmt, va_list ap) {
  dos16_sink k = {sinkstring, s, n, 0, 0};
  int len = dos16_format(&k, fmt, ap);
  if (n > 0) s[k.count < n ? k.count : n - 1] = 0;
  return len;
}

int vsprintf(char* s, const char* fmt, va_list ap) { return vsnprintf(s, 0x7FFF, fmt, ap); }

/* A stream's output goes out in runs of up to 64 bytes. */
int vfprintf(FILE* f, const char* fmt, va_list ap) {
  char chunk[64];
  struct chunksink {
    static void put(dos16_sink* k, char c) {
      if (k->size == sizeof chunk) {
        fwrite(k->buf, 1, k->size, (FILE*)k->file);
        k->size = 0;
      }
      k->buf[k->size++] = c;
      k->count++;
    }
  };
  dos16_sink k = {chunksink::put, chunk, 0, 0, f};
  int len = dos16_format(&k, fmt, ap);
  fwrite(chunk, 1, k.size, f);
  return len;
}

int vprintf(const char* fmt, va_list ap) { return vfprintf(stdout, fmt, ap); }

int printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

int fprintf(FILE* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

int sprintf(char* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(s, 0x7FFF, fmt, ap);
  va_end(ap);
  return n;
}

int snprintf(char* s, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(s, n, fmt, ap);
  va_end(ap);
  return len;
}

/* The program's end: streams closed, then DOS terminate with the code. */
void exit(int code) {
  dos16regs r;
  dos16_closeall();
  r.ax = (unsigned short)(code & 0xFF);
  dos16_call(0x4C, &r);
  for (;;) {
  }
}
}
