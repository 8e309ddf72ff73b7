; The benchmark's port loop: DX rounds of 65536 IN from port 0x80 with DEC/JNZ.
bits 16
org 0x100
start:
  mov dx, [0x400]
outer:
  xor cx, cx
inner:
  in al, 0x80
  dec cx
  jnz inner
  dec dx
  jnz outer
  cli
  hlt
