@ Call chains for the profile tests, fed to it block by block: a bl call, a call by mov lr, pc, a
@ tail call, and a return somewhere else than lr said. Block boundaries are the labels.
    .arm
    .text
    .global _start
    .type   _start, %function
_start:
    bl      outer               @ block [_start, +4)
after_outer:
    b       after_outer
    .size   _start, . - _start

    .type   outer, %function
outer:
    push    {lr}                @ block [outer, +8): ends in bl
    bl      inner
outer_2:
    ldr     r3, =inner          @ block [outer_2, +12): mov lr, pc; bx r3
    mov     lr, pc
    bx      r3
outer_3:
    b       tail                @ block [outer_3, +4): a tail call
    .size   outer, . - outer

    .type   inner, %function
inner:
    mov     r0, #1              @ block [inner, +8)
    bx      lr
    .size   inner, . - inner

    .type   tail, %function
tail:
    pop     {pc}                @ block [tail, +4): returns to after_outer
    .size   tail, . - tail
