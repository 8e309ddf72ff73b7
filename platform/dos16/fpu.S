/* The x87 for programs with floating-point arithmetic: initialised, every
 * exception masked, results rounded to double precision (53 bits) as the
 * host's double arithmetic rounds them, round to nearest. */
        .code16
        .text
        .globl  dos16_fpuinit
dos16_fpuinit:
        fninit
        fldcw   fpucw
        retl
        .section .rodata
        .p2align 1
fpucw:  .word   0x027F
