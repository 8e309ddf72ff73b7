/* Streams of the real-mode build over DOS file handles (INT 21h). Text
 * streams write a line feed as CR LF and read CR LF as a line feed, as the
 * DOS C libraries do; binary streams pass every byte. */
#ifndef DOS16_STDIO_H
#define DOS16_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#define EOF (-1)
#define BUFSIZ 128
#define FOPEN_MAX 5 /* the three standard streams and two files */
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

typedef struct dos16_file {
  unsigned short handle;
  unsigned char mode;      /* DOS16_F* bits */
  unsigned char state;     /* DOS16_S* bits */
  unsigned short pos, len; /* read buffer: next byte and bytes held */
  unsigned char* buf;      /* BUFSIZ bytes, read streams only */
} FILE;

#define DOS16_FREAD 0x01
#define DOS16_FWRITE 0x02
#define DOS16_FTEXT 0x04
#define DOS16_FOPEN 0x80
#define DOS16_SEOF 0x01
#define DOS16_SERR 0x02

#ifdef __cplusplus
extern "C" {
#endif

extern FILE* const stdin;
extern FILE* const stdout;
extern FILE* const stderr;

FILE* fopen(const char* name, const char* mode);
int fclose(FILE* f);
int fflush(FILE* f);
size_t fread(void* p, size_t size, size_t n, FILE* f);
size_t fwrite(const void* p, size_t size, size_t n, FILE* f);
int fgetc(FILE* f);
char* fgets(char* s, int n, FILE* f);
int fputc(int c, FILE* f);
int fputs(const char* s, FILE* f);
int puts(const char* s);
int putchar(int c);
int ferror(FILE* f);
int feof(FILE* f);
void clearerr(FILE* f);
int remove(const char* name);

int printf(const char* fmt, ...);
int fprintf(FILE* f, const char* fmt, ...);
int sprintf(char* s, const char* fmt, ...);
int snprintf(char* s, size_t n, const char* fmt, ...);
int vprintf(const char* fmt, va_list ap);
int vfprintf(FILE* f, const char* fmt, va_list ap);
int vsprintf(char* s, const char* fmt, va_list ap);
int vsnprintf(char* s, size_t n, const char* fmt, va_list ap);
int sscanf(const char* s, const char* fmt, ...);

/* Flushes and closes every stream; the terminate calls run it. */
void dos16_closeall(void);

#ifdef __cplusplus
}
#endif

#define getc(f) fgetc(f)
#define putc(c, f) fputc(c, f)

#endif
