; The instructions a processor model takes for its own (INT 6 or INT 7) or
; runs: each case runs with vectors 6 and 7 pointing at handlers that count
; and step over the instruction (its length stands before it as a byte).
; RES+2*n: 6 or 7 when case n raised that interrupt, 0 when it ran.
%include "guest.inc"
start:
  SETVEC 6, trap6
  SETVEC 7, trap7
  xor si, si
  mov di, cases
.next:
  cmp di, cases_end
  jae .done
  mov word [RES+si], 0
  mov [here], di
  inc di           ; the length byte
  jmp di
.back:
  add si, 2
  mov di, [here]
  mov al, [di]
  xor ah, ah
  add di, ax
  inc di
  jmp .next
.done:
  cli
  hlt

; The handlers: the interrupt's number for the case, then past the case.
trap6:
  mov word [RES+si], 6
  jmp short trapped
trap7:
  mov word [RES+si], 7
trapped:
  add sp, 6        ; the frame of the interrupt
  jmp start.back

here: dw 0

%macro CASE 1+
  db %%end - %%begin
%%begin:
  %1
  jmp start.back
%%end:
%endmacro

cases:
  CASE db 0x0F, 0x1A, 0xC0          ; 0F 1A (a hint on later chips)
  CASE db 0x8C, 0xE0                ; MOV AX,FS
  CASE db 0x8E, 0xE8                ; MOV GS,AX
  CASE db 0xD8, 0xC1                ; FADD ST,ST(1) (ESC)
  CASE db 0x26, 0xD9, 0x06, 0, 0    ; ES: FLD dword [0] (ESC with a prefix)
  CASE db 0x0F, 0xA2                ; CPUID
  CASE db 0x0F, 0x31                ; RDTSC
  CASE db 0x0F, 0x44, 0xC1          ; CMOVZ AX,CX
  CASE db 0x0F, 0xC8                ; BSWAP EAX
  CASE db 0x0F, 0xC1, 0xC8          ; XADD AX,CX
  CASE db 0x0F, 0xB1, 0xC8          ; CMPXCHG AX,CX
  CASE db 0x0F, 0x09                ; WBINVD
  CASE db 0x0F, 0xB6, 0xC1          ; MOVZX AX,CL (the 386 has it)
  CASE db 0xC1, 0xE0, 0x03          ; SHL AX,3 (the 80186 has it)
  CASE db 0x6A, 0x05, 0x58          ; PUSH 5; POP AX
  CASE db 0xD6                      ; SALC (undocumented)
  CASE db 0x8F, 0xC8                ; 8F /1 (POP r/m takes only /0)
  CASE db 0xC6, 0xC8, 0x05          ; C6 /1 (MOV r/m,imm8 takes only /0)
  CASE db 0xC7, 0xC8, 0x05, 0x00    ; C7 /1 (MOV r/m,imm16 takes only /0)
cases_end:
