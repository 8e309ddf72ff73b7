; The benchmark's tight loop: DX rounds of 65536 DEC/JNZ.
bits 16
org 0x100
start:
  mov dx, [0x400]
outer:
  xor cx, cx
inner:
  dec cx
  jnz inner
  dec dx
  jnz outer
  cli
  hlt
