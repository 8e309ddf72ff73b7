; Never ends.
%include "guest.inc"
start:
  jmp start
