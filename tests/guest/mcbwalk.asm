; Walks DOS's chain of memory control blocks as a memory lister does: from
; the list of lists (INT 21h AH=52h; the first MCB's segment is the word
; before ES:BX), each MCB's segment, owner and size, up to the 'Z' block.
; Before that it gives back all but 100h paragraphs of its own block; after
; it, it allocates 100h paragraphs.
; Results at RES: +0 its PSP, +2 the blocks walked, +4 AX and +6 the carry
; (FFFFh) of the allocation, +8 its BX; from +10 the blocks, three words
; each (the MCB's segment, the owner, the size), 32 at most.
%include "guest.inc"
  mov sp, 0x0FFE             ; the stack within what it keeps
  mov ah, 0x62
  int 0x21
  mov [RES], bx
  mov es, bx
  mov bx, 0x100
  mov ah, 0x4A
  int 0x21
  mov ah, 0x52
  int 0x21
  mov ax, [es:bx-2]
  xor cx, cx
  mov di, RES+10
walk:
  mov es, ax
  mov [di], ax
  mov dx, [es:1]
  mov [di+2], dx
  mov dx, [es:3]
  mov [di+4], dx
  add di, 6
  inc cx
  cmp byte [es:0], 'Z'
  je walked
  cmp cx, 32
  je walked
  add ax, dx
  inc ax
  jmp walk
walked:
  mov [RES+2], cx
  mov bx, 0x100
  mov ah, 0x48
  int 0x21
  mov [RES+4], ax
  sbb ax, ax
  mov [RES+6], ax
  mov [RES+8], bx
  mov ax, 0x4C00
  int 0x21
