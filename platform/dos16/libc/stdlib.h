/* The parts of stdlib of the real-mode build: numbers from text and the end
 * of the program. platform/dos.h turns exit() into the DOS terminate call. */
#ifndef DOS16_STDLIB_H
#define DOS16_STDLIB_H

#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

#ifdef __cplusplus
extern "C" {
#endif

void exit(int code) __attribute__((noreturn));
int abs(int v);
long labs(long v);
int atoi(const char* s);
long atol(const char* s);
long strtol(const char* s, char** end, int base);
unsigned long strtoul(const char* s, char** end, int base);

#ifdef __cplusplus
}
#endif

#endif
