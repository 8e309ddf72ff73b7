; A resident program as many are written: it gives back its environment
; block, then stays resident keeping the number of paragraphs in the first
; byte of its command tail's text (a character: '@' keeps 40h) as its PSP's
; block; a tail that starts with '!' keeps FFFFh (all it has).
%include "guest.inc"
  mov es, [0x2C]
  mov ah, 0x49
  int 0x21
  xor dh, dh
  mov dl, [0x82]
  cmp dl, '!'
  jne keep
  mov dx, 0xFFFF
keep:
  mov ax, 0x3100
  int 0x21
