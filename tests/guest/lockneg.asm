; LOCK NEG sets the flags NEG does, from the negated value: a byte and a
; word each negated with LOCK and without.
; RES+0/+2: FLAGS after LOCK NEG and NEG of the byte 7Ah (86h: SF, AF, CF);
; RES+4/+6: the same for the word 890Ah (76F6h: PF, AF, CF); RES+8: the
; byte and RES+10 the word left by LOCK NEG.
%include "guest.inc"
FLAGS_SZAPCO equ 0x08D5

; NEGATE prefix, size, variable, value, flags slot: the flags of one NEG.
%macro NEGATE 5
  mov %2 [%3], %4
  %1 neg %2 [%3]
  pushf
  pop ax
  and ax, FLAGS_SZAPCO
  mov [RES+%5], ax
%endmacro

start:
  NEGATE lock, byte, val8, 0x7A, 0
  mov al, [val8]
  mov [RES+8], al
  NEGATE {}, byte, val8, 0x7A, 2
  NEGATE lock, word, val16, 0x890A, 4
  mov ax, [val16]
  mov [RES+10], ax
  NEGATE {}, word, val16, 0x890A, 6
  cli
  hlt
val8: db 0
val16: dw 0
