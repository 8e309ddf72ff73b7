; HLT with interrupts enabled sleeps until the request the test schedules.
bits 16
org 0x100
RES equ 0x400
start:
  xor ax, ax
  mov es, ax
  mov word [es:0x0C*4], handler
  mov [es:0x0C*4+2], cs
  mov word [RES+0], 0
  sti
  hlt
  mov word [RES+2], 0x5A5A
  cli
  hlt
handler:
  inc word [RES+0]
  out 0x81, al
  iret
