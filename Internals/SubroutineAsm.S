@ Hand-written ARM routines of the runtime: ARMv4T, ARM state only (no Thumb, nothing of v5).
@ SubroutineAsm_portable.cpp holds the same routines in C++ for the host and as their reference.
@
@ NOTES
@ - AAPCS: arguments in r0-r3, r0-r3 and r12 free to use, return with bx lr.
@ - The memory routines are one loop each, one store (and for the copy one load) per element.
@   The count is counted down and tested at the top of the loop: subs sets carry exactly when the
@   count was not yet 0, so a count of 0 stores nothing and every store is conditional on carry.
@   The count is unsigned; no alignment handling, no return value.

    .syntax unified
    .arm
    .text

@ ---- Memory routines --------------------------------------------------------------------------

@ void PXR_Memory_Set_W(void *dest, uint32 value, uint32 count)
@   r0 = dest (4-byte aligned), advanced by 4 per word; r1 = value; r2 = words left
    .global PXR_Memory_Set_W
    .type   PXR_Memory_Set_W, %function
    .balign 4
PXR_Memory_Set_W:
1:  subs    r2, r2, #1
    strcs   r1, [r0], #4
    bcs     1b
    bx      lr
    .size   PXR_Memory_Set_W, . - PXR_Memory_Set_W

@ void PXR_Memory_Set_HW(void *dest, uint32 value, uint32 count)
@   r0 = dest (2-byte aligned), advanced by 2 per halfword; r1 = value, strh stores its low
@   16 bits; r2 = halfwords left
    .global PXR_Memory_Set_HW
    .type   PXR_Memory_Set_HW, %function
    .balign 4
PXR_Memory_Set_HW:
1:  subs    r2, r2, #1
    strhcs  r1, [r0], #2
    bcs     1b
    bx      lr
    .size   PXR_Memory_Set_HW, . - PXR_Memory_Set_HW

@ void PXR_Memory_Set(void *dest, uint32 value, uint32 count)
@   r0 = dest, advanced by 1 per byte; r1 = value, strb stores its low 8 bits; r2 = bytes left
    .global PXR_Memory_Set
    .type   PXR_Memory_Set, %function
    .balign 4
PXR_Memory_Set:
1:  subs    r2, r2, #1
    strbcs  r1, [r0], #1
    bcs     1b
    bx      lr
    .size   PXR_Memory_Set, . - PXR_Memory_Set

@ void PXR_Memory_Copy(void *dest, const void *src, uint32 count)
@   r0 = dest, r1 = src, both advanced by 1 per byte, lowest address first; r2 = bytes left;
@   r3 = the byte in flight. Each byte is loaded after the previous one is stored, so a copy onto
@   an overlapping area behaves exactly as the portable loop.
    .global PXR_Memory_Copy
    .type   PXR_Memory_Copy, %function
    .balign 4
PXR_Memory_Copy:
1:  subs    r2, r2, #1
    ldrbcs  r3, [r1], #1
    strbcs  r3, [r0], #1
    bcs     1b
    bx      lr
    .size   PXR_Memory_Copy, . - PXR_Memory_Copy

@ ---- Per-frame pixel routines -----------------------------------------------------------------
@ The frame compositing routines go here.
