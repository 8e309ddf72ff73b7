/* Start-up and the processor-level parts of the real-mode seam, for a .COM
 * program: one segment holds the prefix (0-FFh), code, data, the main stack
 * and the interrupt stack. The compiled code is 32-bit code in a 16-bit
 * segment: it addresses through 32-bit registers, so ESP and EBP keep a zero
 * high half, and it returns with 32-bit near returns (calll / retl). */
        .code16

/* ---- start-up ---- */
        .section .text.start,"ax",@progbits
        .globl _start
_start:
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $__main_stack_top, %esp
        sti
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb
        xorl    %ebp, %ebp
        calll   __dos16_start           /* C++: arguments, constructors, main, exit */
1:      hlt
        jmp     1b

        .text

/* ---- interrupt handler entry ----
 * isr_address hands out slot n's address. A slot pushes n and joins the
 * common entry, which saves the interrupted registers, sets DS and ES to
 * the program's segment, moves to the interrupt stack unless the program's
 * own stack is already in use (a nested interrupt, or one that interrupted
 * the program itself), and calls the C++ handler with a pointer to an
 * INTREGS frame. On the way out the frame's registers and flags go back to
 * the interrupted code with IRET; retf2() has stored the handler's own flags
 * in the frame, which gives what RETF 2 would.
 *
 * Frame, from its start: ax bx cx dx si di bp ds es flags (INTREGS), then
 * 20 slot, 22 fs, 24 gs, 26 old ss, 28 old esp (dword), 32 previous frame,
 * 34 previous carry, and at 36 the interrupted code's 32-bit registers as
 * PUSHAD leaves them (edi esi ebp esp ebx edx ecx eax): the compiled handler
 * uses the whole registers, and the interrupted code gets their high halves
 * back with the frame's low halves. */
        .globl  __dos16_isr_slots
        .macro  slot n
isr_slot_\n:
        pushw   $\n
        jmp     isr_common
        .endm
        slot 0
        slot 1
        slot 2
        slot 3
        slot 4
        slot 5
        slot 6
        slot 7
        .section .rodata
        .p2align 1
__dos16_isr_slots:
        .word   isr_slot_0, isr_slot_1, isr_slot_2, isr_slot_3
        .word   isr_slot_4, isr_slot_5, isr_slot_6, isr_slot_7
        .text

isr_common:
        /* interrupted stack: slot ip cs flags. A handler starts with
         * interrupts off, as after INT or a hardware interrupt, also when it
         * is called with pushf; call far: the frame is built in one piece. */
        cli
        pushw   %ds
        pushw   %bx
        pushw   %ax                     /* old stack: ax bx ds slot ip cs flags */
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ss, tmp_ss
        movl    %esp, tmp_esp
        movw    %es, tmp_es
        cmpw    %ax, tmp_ss
        je      1f
        movw    %ax, %ss
        movl    $__isr_stack_top, %esp
        jmp     2f
1:      movzwl  %sp, %esp
2:      pushal                          /* ax and the stack aside, as interrupted */
        pushw   __dos16_curcarry
        pushw   __dos16_curframe
        pushl   tmp_esp
        pushw   tmp_ss
        pushw   %gs
        pushw   %fs
        movw    tmp_ss, %es
        movw    tmp_esp, %bx
        pushw   %es:6(%bx)              /* slot */
        pushw   %es:12(%bx)             /* flags */
        pushw   tmp_es
        pushw   %es:4(%bx)              /* ds */
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %es:2(%bx)              /* bx */
        pushw   %es:0(%bx)              /* ax */
        movw    %sp, %bp
        movw    %bp, __dos16_curframe
        movw    18(%bp), %ax
        andw    $1, %ax
        movw    %ax, __dos16_curcarry
        movw    %ds, %ax
        movw    %ax, %es
        cld
        movw    20(%bp), %bx
        shlw    $2, %bx
        movl    __dos16_isr_table(%bx), %eax
        movzwl  %bp, %ecx
        xorl    %ebp, %ebp
        pushl   %ecx
        calll   *%eax
        addl    $4, %esp
        cli
        movw    %sp, %bp
        movw    32(%bp), %ax
        movw    %ax, __dos16_curframe
        movw    34(%bp), %ax
        movw    %ax, __dos16_curcarry
        movw    26(%bp), %es            /* the interrupted stack */
        movw    28(%bp), %bx
        movw    0(%bp), %ax
        movw    %ax, %es:0(%bx)
        movw    2(%bp), %ax
        movw    %ax, %es:2(%bx)
        movw    14(%bp), %ax
        movw    %ax, %es:4(%bx)
        movw    18(%bp), %ax
        movw    %ax, %es:12(%bx)
        movl    36+24(%bp), %ecx        /* the high halves as interrupted */
        movl    36+20(%bp), %edx
        movl    36+4(%bp), %esi
        movl    36+0(%bp), %edi
        movw    4(%bp), %cx
        movw    6(%bp), %dx
        movw    8(%bp), %si
        movw    10(%bp), %di
        movw    22(%bp), %fs
        movw    24(%bp), %gs
        movw    16(%bp), %ax
        movw    %ax, tmp_es
        movl    28(%bp), %eax
        movl    %eax, tmp_esp
        movw    26(%bp), %ax
        movw    %ax, tmp_ss
        movl    36+16(%bp), %ebx        /* bx and ax come from the old stack below */
        movl    36+28(%bp), %eax
        pushw   12(%bp)
        pushl   36+8(%bp)
        popl    %ebp
        popw    %bp
        movw    tmp_es, %es
        movw    tmp_ss, %ss
        movl    tmp_esp, %esp
        popw    %ax
        popw    %bx
        popw    %ds
        addw    $2, %sp
        iret

/* ---- store the registers after an interrupt or a chained call ----
 * Entered by jmp with the returned registers and flags live and the block
 * pointer on the stack, under the saved registers of the C++ caller. */
store_regs:
        pushfw
        pushw   %ds
        pushw   %bx
        pushw   %bp
        movw    %sp, %bp
        pushw   %cs
        popw    %ds
        movw    8(%bp), %bx             /* the block */
        movw    %ax, 0(%bx)
        movw    %cx, 4(%bx)
        movw    %dx, 6(%bx)
        movw    %si, 8(%bx)
        movw    %di, 10(%bx)
        movw    %es, 16(%bx)
        popw    %ax
        movw    %ax, 12(%bx)            /* bp */
        popw    %ax
        movw    %ax, 2(%bx)             /* bx */
        popw    %ax
        movw    %ax, 14(%bx)            /* ds */
        popw    %ax
        movw    %ax, 18(%bx)            /* flags */
        popw    %ax                     /* the block pointer */
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl

/* void __dos16_int(int intno, dos16regs *r) */
        .globl  __dos16_int
__dos16_int:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %esp, %ebp              /* 28: intno, 32: r */
        movl    32(%ebp), %ebx
        pushw   %bx
        movzbl  28(%ebp), %esi
        shlw    $2, %si
        xorw    %ax, %ax
        movw    %ax, %fs
        movw    18(%bx), %dx
        andw    $0x0CD5, %dx            /* arithmetic flags and DF from the block */
        pushfw
        popw    %ax
        andw    $0x0200, %ax            /* the caller's interrupt flag */
        orw     %dx, %ax
        pushw   %ax                     /* what INT stacks: flags, cs, ip */
        pushw   %cs
        pushw   $1f
        pushl   %fs:(%si)               /* the vector, for the far return below */
        pushw   %dx                     /* flags on entry: interrupts and trap off */
        movw    0(%bx), %ax
        movw    4(%bx), %cx
        movw    6(%bx), %dx
        movw    8(%bx), %si
        movw    10(%bx), %di
        movw    12(%bx), %bp
        movw    16(%bx), %es
        pushw   14(%bx)
        movw    2(%bx), %bx
        popw    %ds
        popfw
        lretw
1:      jmp     store_regs

/* void __dos16_chain(unsigned long target, INTREGS *r): pushf; call far. */
        .globl  __dos16_chain
__dos16_chain:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %esp, %ebp              /* 28: target, 32: r */
        movl    32(%ebp), %ebx
        pushw   %bx
        pushfw
        pushw   %cs
        pushw   $1f
        pushl   28(%ebp)
        movw    0(%bx), %ax
        movw    4(%bx), %cx
        movw    6(%bx), %dx
        movw    8(%bx), %si
        movw    10(%bx), %di
        movw    12(%bx), %bp
        movw    16(%bx), %es
        pushw   14(%bx)
        movw    2(%bx), %bx
        popw    %ds
        lretw
1:      jmp     store_regs

        .bss
        .p2align 2
        .globl  __dos16_isr_table, __dos16_curframe, __dos16_curcarry
__dos16_isr_table:
        .space  32
__dos16_curframe:
        .space  2
__dos16_curcarry:
        .space  2
tmp_esp:
        .space  4
tmp_ss:
        .space  2
tmp_es:
        .space  2
