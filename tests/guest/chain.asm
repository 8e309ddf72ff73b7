; Guest code calls a host handler (vector 0x62) that calls on into guest code
; on vector 0x63; the guest handler itself asks DOS for its version.
%include "guest.inc"
start:
  SETVEC 0x63, guest_handler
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
