/* The handlers a program that hooks vectors installs for Ctrl-Break and
 * critical errors, so that DOS never ends it behind its back (its own
 * handlers would stay in the vectors, pointing into freed memory). */
        .code16
        .text

/* INT 23h: Ctrl-Break is ignored. An IRET tells DOS to carry on with the
 * call during which it found the break. */
        .globl  __dos16_break_handler
__dos16_break_handler:
        iret

/* INT 24h: a critical error fails the DOS call (AL = 3): the call returns
 * with the carry set and the program's own error path runs. */
        .globl  __dos16_criterr_handler
__dos16_criterr_handler:
        movb    $3, %al
        iret
