; Waits for 18 timer ticks in a loop that only asks the BIOS for a key
; (INT 16h AH=01h): a wait the machine can skip from one tick to the next.
%include "guest.inc"
start:
  SETVEC 0x1C, tick
  mov word [RES+0], 0
  sti
again:
  mov ah, 0x01
  int 0x16
  cmp word [RES+0], 18
  jb again
  cli
  hlt
tick:
  inc word [RES+0]
  iret
