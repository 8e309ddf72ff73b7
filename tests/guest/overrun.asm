; Types the characters of its command tail to the board on COM1 once the
; board's prompt has come, then never reads the echoes for a few timer
; ticks: every echo after the first is lost to an overrun. Polled, with the
; port's interrupts off.
%include "guest.inc"
COM equ 0x3F8
start:
  cld
  mov dx, COM+3
  mov al, 0x80            ; DLAB
  out dx, al
  mov dx, COM
  mov al, 12              ; 9600 bit/s, the board's link rate
  out dx, al
  inc dx
  xor al, al
  out dx, al
  mov dx, COM+3
  mov al, 0x03            ; 8 data bits, no parity, 1 stop bit
  out dx, al
  mov dx, COM+1
  xor al, al              ; no interrupts from the port
  out dx, al
  ; The banner and the prompt, read up to its "> ".
  xor bl, bl              ; the byte before
banner:
  mov dx, COM+5
.ready:
  in al, dx
  test al, 0x01
  jz .ready
  mov dx, COM
  in al, dx
  cmp al, ' '
  jne .next
  cmp bl, '>'
  je type
.next:
  mov bl, al
  jmp banner
type:
  mov si, 0x81
.char:
  lodsb
  cmp al, 0x0D
  je echoes
  cmp al, ' '
  je .char
  mov ah, al
  mov dx, COM+5
.empty:
  in al, dx
  test al, 0x20
  jz .empty
  mov dx, COM
  mov al, ah
  out dx, al
  jmp .char
echoes:
  ; Four ticks (about 220 ms) for the echoes to come in unread.
  mov ax, 0x40
  mov es, ax
  mov bx, [es:0x6C]
  add bx, 4
.tick:
  cmp [es:0x6C], bx
  jne .tick
  mov ax, 0x4C00
  int 0x21
