ENTRY(_start)
SECTIONS
{
  . = 0x80010000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags .reginfo .pdr .comment .gnu.attributes .note*) }
}
