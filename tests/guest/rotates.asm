; RCL and RCR by a count leave OF as their last one-bit step does (the new
; top bit XOR CF for RCL, the two top bits XORed for RCR), also after a
; whole turn. Results at RES, two words a case: FLAGS & 0801h (OF, CF),
; then the value rotated.
%include "guest.inc"

; KEEP n, value: case n's FLAGS (OF, CF) and value.
%macro KEEP 2
  pushf
  pop bx
  and bx, 0x0801
  mov [RES+4*%1], bx
  mov ax, %2
  mov [RES+4*%1+2], ax
%endmacro

start:
  ; RCL AL,9 of 80h with CF and OF clear: a whole turn (80h, CF clear), OF set.
  xor ax, ax
  mov al, 0x80
  rcl al, 9
  KEEP 0, ax
  ; RCR AX,CL of 1234h by 5 with CF set: 4891h, CF and OF set.
  xor ax, ax
  mov ax, 0x1234
  mov cl, 5
  stc
  rcr ax, cl
  KEEP 1, ax
  ; RCL WORD [value],2 of 4000h with CF clear: 0, CF and OF set.
  xor ax, ax
  mov word [value], 0x4000
  rcl word [value], 2
  KEEP 2, [value]
  ; RCR DX,2 of 8001h with CF clear: A000h, CF clear, OF set.
  xor ax, ax
  mov dx, 0x8001
  rcr dx, 2
  KEEP 3, dx
  cli
  hlt
value:
  dw 0
