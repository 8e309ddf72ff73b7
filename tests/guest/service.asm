; A guest interrupt service at offset 0 of its segment for native callers:
; AX = AX * 2, DX = what DOS says its version is, carry set, RETF 2.
bits 16
org 0
service:
  add ax, ax
  push ax
  mov ah, 0x30
  int 0x21
  mov dx, ax
  pop ax
  stc
  retf 2
