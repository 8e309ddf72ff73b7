; Asks the BIOS for a key between rounds of work (a count in a register)
; until 18 timer ticks have passed: not a wait, so no round may be skipped.
; RES+2 and RES+4: the rounds done (low word, high word).
%include "guest.inc"
start:
  SETVEC 0x1C, tick
  mov word [RES+0], 0
  xor bx, bx
  xor dx, dx
  sti
round:
  mov ah, 0x01
  int 0x16
  mov cx, 100
work:
  loop work
  add bx, 1
  adc dx, 0
  cmp word [RES+0], 18
  jb round
  mov [RES+2], bx
  mov [RES+4], dx
  cli
  hlt
tick:
  inc word [RES+0]
  iret
