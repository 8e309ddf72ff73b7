; Guest code calls a host handler (vector 0x62) that calls on into guest code
; on vector 0x63; the guest handler itself asks DOS for its version.
bits 16
org 0x100
RES equ 0x400
start:
  xor ax, ax
  mov es, ax
  mov word [es:0x63*4], guest_handler
  mov [es:0x63*4+2], cs
  mov ax, 5
  int 0x62
  mov [RES+0], ax
  mov [RES+2], bx
  cli
  hlt
guest_handler:
  add ax, 10
  push ax
  mov ah, 0x30
  int 0x21
  mov bx, ax
  pop ax
  iret
