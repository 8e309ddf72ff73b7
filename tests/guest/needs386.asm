; 386 code after two 8086 instructions: an 80186 refuses it, a 386 runs it.
%include "guest.inc"
start:
  mov word [RES+0], 0x1111
  nop
  mov eax, 0x12345678
  mov [RES+2], ax
  shr eax, 16
  mov [RES+4], ax
  cli
  hlt
