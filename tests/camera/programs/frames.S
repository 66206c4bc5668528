@ Programs for the frame callback: an application whose every register and flag is checked in a
@ loop while frames interrupt it, and callbacks that clobber everything, never return, run long
@ or fault. One program per case, chosen with -DCASE_<name>.
#include "gate.inc"

    .equ    ATTACH, 17
    .equ    FREE, 18
    .equ    REPORT, 26              @ SetRCIcon: not modelled, so its words are only recorded
    .equ    FLAGS_APP, 0x90000000   @ N and V
    .equ    FLAGS_CALLBACK, 0x60000000

    .arm
    .text
    .global _start
_start:
    ldr     r0, =callback
    trap    0xF0, ATTACH
    ldr     r0, =app_sp
    str     sp, [r0]
#if defined(CASE_interrupt)
    ldr     r11, =40000
    bl      checked_loop
    ldr     r0, =count
    ldr     r0, [r0]
    trap    0xF0, REPORT            @ callbacks during the loop
    trap    0xF0, FREE
    ldr     r11, =10000
    bl      checked_loop
    ldr     r0, =count
    ldr     r0, [r0]
    trap    0xF0, REPORT            @ the same count: no callback after the free
    ldr     r4, =seen
    ldmia   r4, {r0-r3}
    trap    0xF0, REPORT            @ r0, r1, r2 and sp the callback saw
    exit_call
#else
1:  b       1b
#endif

@ Runs r11 rounds with r0..r10, lr and the flags set to patterns, checking them every round.
checked_loop:
    ldr     r12, =saved_lr
    str     lr, [r12]
    ldr     r0, =0x10000001
    ldr     r1, =0x21000012
    ldr     r2, =0x32100023
    ldr     r3, =0x43210034
    ldr     r4, =0x54321045
    ldr     r5, =0x65432156
    ldr     r6, =0x76543267
    ldr     r7, =0x87654378
    ldr     r8, =0x98765489
    ldr     r9, =0xA987659A
    ldr     r10, =0xBA9876AB
    ldr     lr, =0xCBA987BC
    msr     cpsr_f, #FLAGS_APP
round:
    bpl     fail
    beq     fail
    bcs     fail
    bvc     fail
    ldr     r12, =0x10000001
    cmp     r0, r12
    bne     fail
    ldr     r12, =0x21000012
    cmp     r1, r12
    bne     fail
    ldr     r12, =0x32100023
    cmp     r2, r12
    bne     fail
    ldr     r12, =0x43210034
    cmp     r3, r12
    bne     fail
    ldr     r12, =0x54321045
    cmp     r4, r12
    bne     fail
    ldr     r12, =0x65432156
    cmp     r5, r12
    bne     fail
    ldr     r12, =0x76543267
    cmp     r6, r12
    bne     fail
    ldr     r12, =0x87654378
    cmp     r7, r12
    bne     fail
    ldr     r12, =0x98765489
    cmp     r8, r12
    bne     fail
    ldr     r12, =0xA987659A
    cmp     r9, r12
    bne     fail
    ldr     r12, =0xBA9876AB
    cmp     r10, r12
    bne     fail
    ldr     r12, =0xCBA987BC
    cmp     lr, r12
    bne     fail
    ldr     r12, =app_sp
    ldr     r12, [r12]
    cmp     sp, r12
    bne     fail
    subs    r11, r11, #1
    beq     2f
    msr     cpsr_f, #FLAGS_APP
    b       round
2:  ldr     r12, =saved_lr
    ldr     pc, [r12]

fail:
    ldr     r0, =0xBAD
    trap    0xF0, REPORT
    exit_call

callback:
#if defined(CASE_interrupt)
    ldr     r12, =seen
    stmia   r12, {r0-r2, sp}
    ldr     r12, =count
    ldr     r3, [r12]
    add     r3, r3, #1
    str     r3, [r12]
    str     r3, [r0]                @ the frame keeps the mark: its first word is the count
    ldr     r12, =callback_lr
    str     lr, [r12]
    @ Everything the application holds, clobbered; only lr comes back.
    mov     r0, #0
    mov     r1, #1
    mov     r2, #2
    mov     r3, #3
    mov     r4, #4
    mov     r5, #5
    mov     r6, #6
    mov     r7, #7
    mov     r8, #8
    mov     r9, #9
    mov     r10, #10
    mov     r11, #11
    mov     lr, #14
    msr     cpsr_f, #FLAGS_CALLBACK
    ldr     lr, [r12]
    mov     r12, #12
    bx      lr
#elif defined(CASE_never_returns)
1:  b       1b
#elif defined(CASE_slow)
    ldr     r3, =75000              @ two instructions a round: 150,000, past a 100,000 period
1:  subs    r3, r3, #1
    bne     1b
    bx      lr
#elif defined(CASE_faulting)
    mov     r3, #0
    ldr     r3, [r3, #8]
    bx      lr
#endif

    .ltorg
    .bss
    .align  2
count:      .space 4
app_sp:     .space 4
saved_lr:   .space 4
callback_lr: .space 4
seen:       .space 16
