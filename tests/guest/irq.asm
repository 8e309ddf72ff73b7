; A hardware interrupt: requested while IF is clear it waits; after STI it is
; taken once the next instruction has run, and likewise after POP SS. Port
; 0x80 raises the request, the handler ends it at port 0x81 and notes CX.
%include "guest.inc"
start:
  SETVEC 0x0C, handler
  mov word [RES+0], 0
  cli
  out 0x80, al
  mov cx, 1
  mov cx, 2
  mov cx, 3
  mov ax, [RES+0]
  mov [RES+8], ax
  mov cx, 100
  sti
  mov cx, 200
  mov cx, 300
  mov cx, 400
  mov cx, 600
  push ss
  out 0x80, al
  pop ss
  mov cx, 700
  mov cx, 800
  cli
  hlt
handler:
  mov bx, [RES+0]
  shl bx, 1
  mov [RES+2+bx], cx
  inc word [RES+0]
  out 0x81, al
  iret
