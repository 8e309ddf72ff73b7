; Counts 18 timer ticks through INT 1Ch, sleeping in HLT between them.
%include "guest.inc"
start:
  SETVEC 0x1C, tick
  mov word [RES+0], 0
  sti
sleep:
  hlt
  cmp word [RES+0], 18
  jb sleep
  cli
  hlt
tick:
  inc word [RES+0]
  iret
