; A divide error goes to vector 0 and an invalid opcode to vector 6, each
; with the faulting instruction's address stacked; the handlers step past.
; INT 6 goes to vector 6 with the address after it stacked; IDIV to the
; most negative quotient runs without a divide error.
%include "guest.inc"
start:
  SETVEC 0, divide_handler
  SETVEC 6, invalid_handler
  mov ax, 100
  mov bl, 0
divide:
  div bl
  mov word [RES+4], 0xD1D1
  ; IDIV to the most negative quotient (80h, 8000h): no divide error from
  ; the 80186 on (the 8086 raises one).
  mov ax, 0xFF00   ; -256 / 2
  mov bl, 2
  idiv bl
  mov [RES+14], ax
  xor ax, ax       ; -65536 / 2
  cwd
  dec dx
  mov bx, 2
  idiv bx
  mov [RES+16], ax
invalid:
  db 0xFF, 0xFF
  mov word [RES+6], 0x0606
  SETVEC 6, int6_handler
  int 6            ; INT 6 itself: an INT n, with the address past it stacked
  mov word [RES+10], 0x6666
  cli
  hlt
int6_handler:      ; (taken again, it steps past the INT 6 itself)
  mov bp, sp
  mov ax, [bp]
  inc word [RES+12]
  cmp word [RES+12], 1
  jne .again
  mov [RES+8], ax
  iret
.again:
  add word [bp], 2
  iret
divide_handler:
  inc word [RES+18]
  mov bp, sp
  mov ax, [bp]
  mov [RES+0], ax
  add word [bp], 2
  iret
invalid_handler:
  mov bp, sp
  mov ax, [bp]
  mov [RES+2], ax
  add word [bp], 2
  iret
