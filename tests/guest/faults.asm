; A divide error goes to vector 0 and an invalid opcode to vector 6, each
; with the faulting instruction's address stacked; the handlers step past.
bits 16
org 0x100
RES equ 0x400
start:
  xor ax, ax
  mov es, ax
  mov word [es:0*4], divide_handler
  mov [es:0*4+2], cs
  mov word [es:6*4], invalid_handler
  mov [es:6*4+2], cs
  mov ax, 100
  mov bl, 0
divide:
  div bl
  mov word [RES+4], 0xD1D1
invalid:
  db 0xFF, 0xFF
  mov word [RES+6], 0x0606
  cli
  hlt
divide_handler:
  mov bp, sp
  mov ax, [bp]
  mov [RES+0], ax
  add word [bp], 2
  iret
invalid_handler:
  mov bp, sp
  mov ax, [bp]
  mov [RES+2], ax
  add word [bp], 2
  iret
