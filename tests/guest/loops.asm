; Tight loop and port loop for the benchmark and the timing tests: CX
; rounds of DEC/JNZ, then CX rounds of IN from port 0x80. Port 0x81 marks the
; time between.
%include "guest.inc"
start:
  mov cx, [0x400]
tight:
  dec cx
  jnz tight
  out 0x81, al
  mov cx, [0x402]
ports:
  in al, 0x80
  dec cx
  jnz ports
  cli
  hlt
