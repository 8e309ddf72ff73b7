; Code that writes over code that has run: the routine runs as written, both
; on the page of the program's own code and on a page that held only data
; (stored to at full speed) until a routine was copied there and ran.
%include "guest.inc"
BUF equ 0x3000  ; a page away from the code and from the stack
start:
  call patched
  mov [RES], ax
  mov word [patched+1], 0x2222
  call patched
  mov [RES+2], ax
  mov si, routine
  mov di, BUF
  mov cx, routine_end - routine
  cld
  rep movsb
  call BUF
  mov [RES+4], ax
  mov word [BUF+1], 0x3333
  call BUF
  mov [RES+6], ax
  cli
  hlt
patched:
  mov ax, 0x1111
  ret
routine:
  mov ax, 0x1111
  ret
routine_end:
