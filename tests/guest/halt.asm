; HLT with interrupts enabled sleeps until the request the test schedules.
%include "guest.inc"
start:
  SETVEC 0x0C, handler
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
