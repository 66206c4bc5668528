@ _start: the image's entry point, placed first at the load address 0x200000 by the link script.
@ Three instructions and the stack-top literal, 16 bytes. The firmware hands over a zero-filled
@ .bss, so nothing is cleared here. Should main ever return, the core spins where it stands.
    .arm
    .section .startup, "ax", %progbits
    .global _start
    .type   _start, %function
_start:
    ldr     sp, stack_top
    bl      main
1:  b       1b
stack_top:
    .word   0x7ffffc
    .size   _start, . - _start
