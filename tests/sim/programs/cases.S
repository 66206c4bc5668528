@ One small program per engine case: CMake builds it once for every CASE_ name.
#include "gate.inc"
    .arm
    .text
    .global _start
_start:

#if defined(CASE_unmapped_read)
    ldr     r1, =0x00100000
    mov     r0, r0
    ldr     r0, [r1, #4]            @ 0x200008 reads 0x100004
#elif defined(CASE_unmapped_write)
    ldr     r1, =0x00900000
    mov     r2, #1
    str     r0, [r1, -r2, lsl #2]   @ 0x200008 writes 0x8FFFFC
#elif defined(CASE_ldm_past_ram)
    ldr     r1, =0x007FFFF8
    ldmia   r1, {r2-r5}             @ 0x200004: the third word is 0x800000
#elif defined(CASE_unaligned_word)
    ldr     r1, =0x00300002
    mov     r0, r0
    mov     r0, r0
    ldr     r0, [r1]                @ 0x20000C
#elif defined(CASE_unaligned_halfword_store)
    ldr     r1, =0x00300000
    strh    r0, [r1, #3]            @ 0x200004 writes 0x300003
#elif defined(CASE_unaligned_register)
    ldr     r4, =0xFFF8400A
    ldr     r0, [r4]                @ 0x200004: the LED register, off its word
#elif defined(CASE_unaligned_sound_register)
    ldr     r4, =0xFFF0A006
    ldr     r0, [r4]                @ 0x200004: the audio unit's volume register, off its word
#elif defined(CASE_unaligned_ring)
    ldr     r4, =0xFFE76001
    ldrh    r0, [r4]                @ 0x200004: a capture-ring sample, off its halfword
#elif defined(CASE_fetch_unmapped)
    ldr     r1, =0x00000100
    bx      r1
#elif defined(CASE_fetch_window)
    ldr     r1, =0xFFF84000
    bx      r1
#elif defined(CASE_runaway)
1:  b       1b
#elif defined(CASE_wrong_guard)
    trap    0xF0, 4, 0x12345678     @ swi at 0x20000C
#elif defined(CASE_unknown_gate)
    swi     0x12
#elif defined(CASE_unknown_service)
    trap    0xF0, 6
#elif defined(CASE_bad_block)
    mov     r2, #0x10
    mov     r1, #4
    ldr     r3, =STEERWELL_GUARD_WORD
    swi     0xF0                    @ block at 0x10: not RAM
#elif defined(CASE_bad_path)
    mov     r0, #0x100
    trap    0xF0, 50                @ FS_FileOpen of a path at 0x100
#elif defined(CASE_v4t_ok)
    @ ARMv4T instructions the robot has: all of them must run.
    mov     r1, #3
    mov     r2, #5
    mul     r3, r1, r2
    umull   r4, r5, r1, r2
    smlal   r4, r5, r1, r2
    ldr     r6, =0x00300000
    strh    r2, [r6]
    ldrsh   r7, [r6]
    ldrsb   r7, [r6]
    swp     r7, r1, [r6]
    adr     r8, 1f + 1
    mov     lr, pc
    bx      r8                      @ to Thumb and back
    exit_call
    .thumb
1:  mov     r0, #1
    bx      lr
    .arm
#elif defined(CASE_v5_clz)
    .arch armv5te
    clz     r0, r1
#elif defined(CASE_v5_blx_register)
    .arch armv5te
    blx     r1
#elif defined(CASE_v5_blx_immediate)
    .arch armv5te
    blx     2f
2:  nop
#elif defined(CASE_v5_ldrd)
    .arch armv5te
    ldr     r2, =0x00300000
    ldrd    r0, r1, [r2]            @ 0x200004
#elif defined(CASE_v5_qadd)
    .arch armv5te
    qadd    r0, r1, r2
#elif defined(CASE_v5_smulbb)
    .arch armv5te
    smulbb  r0, r1, r2
#elif defined(CASE_v5_bkpt)
    .arch armv5te
    bkpt    #0
#elif defined(CASE_code_rewritten)
    @ Code that has run is overwritten and run again: the new instruction must be the one that runs.
    mov     r4, #0
1:  bl      2f
    cmp     r4, #0
    bne     3f
    ldr     r1, =2f
    ldr     r2, =0xE3A00002         @ mov r0, #2
    str     r2, [r1]
    mov     r4, #1
    b       1b
2:  mov     r0, #1
    bx      lr
3:  trap    0xF0, 26                @ SetRCIcon(r0): 2 when the store took effect
    exit_call
#else
#error "no CASE_ defined"
#endif
    b       .
