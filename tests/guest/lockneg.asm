; LOCK NEG sets the flags NEG does, from the negated value: a byte and a
; word each negated with LOCK and without.
; RES+0/+2: FLAGS after LOCK NEG and NEG of the byte 7Ah (86h: SF, AF, CF);
; RES+4/+6: the same for the word 890Ah (76F6h: PF, AF, CF); RES+8: the
; byte and RES+10 the word left by LOCK NEG.
%include "guest.inc"
FLAGS_SZAPCO equ 0x08D5
start:
  mov byte [val8], 0x7A
  lock neg byte [val8]
  pushf
  pop ax
  and ax, FLAGS_SZAPCO
  mov [RES+0], ax
  mov al, [val8]
  mov [RES+8], al
  mov byte [val8], 0x7A
  neg byte [val8]
  pushf
  pop ax
  and ax, FLAGS_SZAPCO
  mov [RES+2], ax
  mov word [val16], 0x890A
  lock neg word [val16]
  pushf
  pop ax
  and ax, FLAGS_SZAPCO
  mov [RES+4], ax
  mov ax, [val16]
  mov [RES+10], ax
  mov word [val16], 0x890A
  neg word [val16]
  pushf
  pop ax
  and ax, FLAGS_SZAPCO
  mov [RES+6], ax
  cli
  hlt
val8: db 0
val16: dw 0
