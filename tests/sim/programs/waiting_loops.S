@ Waiting loops for fast-forward: loops it may skip and loops made to defeat it. Each program
@ waits for the key bit 0x2000 of the status word (scenario key 32), then reports and exits.
@ One program per case, chosen with -DCASE_<name>.
#include "gate.inc"

    .equ    SLEEP, 4
    .equ    STATUS, 8
    .equ    RESET_TIMER2, 14
    .equ    TIMER2, 15
    .equ    ATTACH, 17
    .equ    REPORT, 26              @ SetRCIcon: not modelled; its call writes an "unimplemented" event
    .equ    MOTOR_LEFT, 68
    .equ    KEY, 0x2000

    .arm
    .text
    .global _start
_start:
#if defined(CASE_ff_frame_callback)
    ldr     r0, =callback
    trap    0xF0, ATTACH
#endif
#if defined(CASE_ff_timer)
    trap    0xF0, RESET_TIMER2
#endif
loop:
#if defined(CASE_ff_keys) || defined(CASE_ff_frame_callback)
    @ Reads the keys and sets the speed it already set: a fixed point until the key comes.
    ldr     r0, =8000
    trap    0xF0, MOTOR_LEFT
    mov     r0, #0
    trap    0xF0, STATUS
    tst     r0, #KEY
    beq     loop
#elif defined(CASE_ff_count_in_memory)
    @ Counts its passes in RAM: the registers repeat, memory does not.
    ldr     r4, =passes
    ldr     r5, [r4]
    add     r5, r5, #1
    str     r5, [r4]
    mov     r0, #0
    trap    0xF0, STATUS
    tst     r0, #KEY
    beq     loop
    ldr     r0, [r4]
    trap    0xF0, REPORT
#elif defined(CASE_ff_timer)
    @ Waits on timer 2 (milliseconds) with short sleeps: the answer changes at its own times.
    mov     r0, #3
    trap    0xF0, SLEEP
    trap    0xF0, TIMER2
    cmp     r0, #7
    blo     loop
    trap    0xF0, REPORT
    ldr     r0, =20
    trap    0xF0, SLEEP
    mov     r0, #0
    trap    0xF0, STATUS
    tst     r0, #KEY
    beq     loop
#elif defined(CASE_ff_log_every_1000)
    @ A report every 1000th pass breaks the cycle; the pass count is in a register.
    add     r4, r4, #1
    cmp     r4, #1000
    moveq   r4, #0
    moveq   r0, r5
    bleq    report
    mov     r0, #0
    trap    0xF0, STATUS
    tst     r0, #KEY
    beq     loop
#endif
    mov     r0, #0
    trap    0xF0, STATUS
    trap    0xF0, REPORT
    exit_call
1:  b       1b

report:
    stmfd   sp!, {lr}
    add     r5, r5, #1
    trap    0xF0, REPORT
    ldmfd   sp!, {pc}

#if defined(CASE_ff_frame_callback)
@ Counts the frames it gets in RAM and returns.
callback:
    ldr     r12, =frames
    ldr     r3, [r12]
    add     r3, r3, #1
    str     r3, [r12]
    bx      lr
#endif

    .bss
passes:
    .space  4
frames:
    .space  4
