; INT n through the vector table to guest handlers returning by IRET and by
; RETF 2, and to a host handler (the BIOS equipment service).
bits 16
org 0x100
RES equ 0x400
start:
  xor ax, ax
  mov es, ax
  mov word [es:0x60*4], iret_handler
  mov [es:0x60*4+2], cs
  mov word [es:0x61*4], retf2_handler
  mov [es:0x61*4+2], cs
  clc
  sti
  int 0x60
  mov [RES+0], ax
  pushf
  pop word [RES+2]
  mov [RES+6], bx
  cli
  clc
  int 0x61
  pushf
  pop word [RES+4]
  int 0x11
  mov [RES+8], ax
  mov ax, 0x4C07
  int 0x21
iret_handler:
  pushf
  pop bx
  mov ax, 0x1234
  stc
  iret
retf2_handler:
  stc
  sti
  retf 2
