; One timer tick through INT 1Ch: the handler keeps the frame it was entered
; with (the return address and, below it, the interrupted program's frame).
%include "guest.inc"
start:
  SETVEC 0x1C, tick
  mov word [RES+0], 0
  mov [RES+10], ss
  sti
sleep:
  hlt
  cmp word [RES+0], 1
  jb sleep
  cli
  hlt
tick:
  push bp
  mov bp, sp
  mov ax, [bp+2]
  mov [RES+2], ax       ; the return IP
  mov ax, [bp+4]
  mov [RES+4], ax       ; and CS
  mov ax, [bp+8]
  mov [RES+6], ax       ; the interrupted program's IP
  mov ax, [bp+10]
  mov [RES+8], ax       ; and CS
  mov [RES+12], ss      ; the stack it runs on
  inc word [RES+0]
  pop bp
  iret
