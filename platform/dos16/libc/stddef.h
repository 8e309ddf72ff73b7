/* The small C library of the real-mode build: sizes and the null pointer. */
#ifndef DOS16_STDDEF_H
#define DOS16_STDDEF_H

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#ifdef __cplusplus
#define NULL 0
#else
#define NULL ((void*)0)
#endif

#endif
