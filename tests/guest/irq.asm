; A hardware interrupt: requested while IF is clear it waits; after STI it is
; taken once the next instruction has run. Port 0x80 raises the request, the
; handler ends it at port 0x81.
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
  mov [RES+4], ax
  mov cx, 100
  sti
  mov cx, 200
  mov cx, 300
  mov cx, 400
  cli
  hlt
handler:
  inc word [RES+0]
  mov [RES+2], cx
  out 0x81, al
  iret
