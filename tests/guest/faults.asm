; A divide error goes to vector 0 and an invalid opcode to vector 6, each
; with the faulting instruction's address stacked; the handlers step past.
%include "guest.inc"
start:
  SETVEC 0, divide_handler
  SETVEC 6, invalid_handler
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
