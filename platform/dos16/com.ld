/* A .COM program: loaded at offset 100h of its segment, after the prefix.
 * Code, read-only data and data are in the file; zero-filled data, the
 * main stack and the interrupt stack follow in memory. __stack_size and
 * __isr_stack_size are given per program; an interrupt stack of size 0
 * shares the top of the main stack, for a resident program whose handlers
 * only run once its main line has ended. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.*))
    __init_array_end = .;
    *(.data .data.*)
  }
  __image_end = .;
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
    . += __stack_size;
    . = ALIGN(4);
    __main_stack_top = .;
    . += __isr_stack_size;
    . = ALIGN(16);
    __isr_stack_top = .;
    __stack_top = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(__stack_top <= 0xFFF0, "the program does not fit in one 64 KiB segment")
