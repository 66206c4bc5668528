@ The runtime's own stub macro in a small program: which stubs the engine answers at their entry,
@ and what happens when the program writes over one. Built with the default guard word and with a
@ small one (an immediate in the stub's fourth word), with symbols, stripped and raw.
#include "osapi_stub.inc"
    .arm
    .text
    .global _start
_start:
    mov     r0, #0x11
    bl      OSAPI_SetRCIcon         @ 1: answered at the stub
    ldr     r4, =data_stub
    ldr     r0, [r4, #16]
    bl      OSAPI_SetRCIcon         @ 2: the stub-shaped words in data read back unchanged
    mov     r0, #0x22
    ldr     r4, =OSAPI_GetCtrlStatus
    mov     lr, pc
    bx      r4                      @ 3: a stub reached through a pointer only
    ldr     r4, =OSAPI_SetRCIcon
    ldr     r5, =0xE3A01008         @ mov r1, #8: the stub now makes GetCtrlStatus
    str     r5, [r4, #8]
    mov     r0, #0x33
    bl      OSAPI_SetRCIcon         @ 4: service 8 through the trap
    ldr     r0, [r4, #16]
    bl      OSAPI_SetRCIcon         @ 5: again; argument: the stub's own swi, read back
    bl      OSAPI_Exit
1:  b       1b

    osapi_stub OSAPI_SetRCIcon, 0xF0, 26
    osapi_stub OSAPI_GetCtrlStatus, 0xF0, 8
    osapi_stub OSAPI_Exit, 0xF0, 3
    .ltorg

    .data
    .balign 4
data_stub:                          @ a stub's words as data, also under a symbol of its own
    .word   0xE92D400F, 0xE1A0200D, 0xE3A0101A, 0xE59F3000, 0xEF0000F0, 0xE8BD900E
