/* Link script of the program image: one loadable segment at 0x200000, read-write-execute, holding
   .startup, .text, .rodata, .data and .bss in that order. _start is the first byte. The boundary
   symbols are for tools and the loader; no code of the image reads them. */
ENTRY(_start)

PHDRS
{
    image PT_LOAD FLAGS(7);
}

SECTIONS
{
    . = 0x200000;

    .startup : { KEEP(*(.startup)) } :image
    .text    : { *(.text .text.*) } :image
    .rodata  : { *(.rodata .rodata.*) } :image

    . = ALIGN(4);
    __erom = .;
    __data_start = .;
    .data    : { *(.data .data.*) } :image
    . = ALIGN(4);
    _edata = .;
    __app_end__ = .;
    __bss_start__ = .;
    .bss     : { *(.bss .bss.* COMMON) . = ALIGN(4); } :image
    __bss_end__ = .;

    /* Unwind tables: the image is built without exceptions, nothing unwinds. */
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) }
}
