; Never ends.
bits 16
org 0x100
start:
  jmp start
