; INT n through the vector table to guest handlers returning by IRET and by
; RETF 2, and to a host handler (the BIOS equipment service).
%include "guest.inc"
start:
  SETVEC 0x60, iret_handler
  SETVEC 0x61, retf2_handler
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
