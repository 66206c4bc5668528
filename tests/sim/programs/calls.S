@ A run of service calls whose words, results and timing the engine tests check.
#include "gate.inc"
    .arm
    .text
    .global _start
_start:
    ldr     r0, =0x11111111
    ldr     r1, =0x22222222
    ldr     r2, =0x33333333
    ldr     r3, =0x44444444
    trap    0xF0, 8             @ GetCtrlStatus: 9 instructions up to and including the swi
    mov     r1, #0              @ r0 still holds the result: it becomes word 1 of the next block
    mov     r2, #0
    mov     r3, #0
    trap    0xF0, 26            @ SetRCIcon, not modelled
    ldr     r0, =1000
    trap    0xF0, 4             @ Sleep 1000 units of 6 us
    trap    0xF1, 3             @ APU_IsBusy, not modelled
    ldr     r4, =0xFFF84008     @ LED on: clear the active-low bit of the port register
    ldr     r5, [r4]
    bic     r5, r5, #0x400
    str     r5, [r4]
    ldr     r6, [r4]
    mov     r0, r6              @ the register as read back goes out as a service argument
    trap    0xF0, 26
    ldr     r0, =bss_word
    ldr     r0, [r0]            @ .bss reads as zero
    trap    0xF0, 26
    exit_call
1:  b       1b

    .bss
bss_word:
    .space  4
