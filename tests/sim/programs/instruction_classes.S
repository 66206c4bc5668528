@ One program per instruction class, in ARM and in Thumb state: the classes newer than ARMv4T,
@ which the robot's core does not have, and a few of ARMv4T's beside them. CMake builds it once
@ for every CASE_ name.
@
@ Every program puts its instruction under test at a fixed address after a fixed preamble: ARM
@ at 0x200014 after 5 instructions, Thumb at 0x200018 after 6 (the last a bx into Thumb state).
@ The preamble leaves r0..r3 = 0x300000 (RAM) and the flags NZCV = 0010 (ne, cs, pl, vc, hi, ge,
@ gt pass; eq, cc, mi, vs, ls, lt, le fail). An instruction that runs goes on to OSAPI_Exit.
#include "gate.inc"
    .arm
    .text
    .global _start
_start:

.macro arm_program
    ldr     r0, =0x00300000
    mov     r1, r0
    mov     r2, r0
    subs    r3, r0, #0
    add     r4, pc, #0              @ r4 = 0x200018, the instruction after the one under test
.endm

.macro arm_done
    .arch   armv4t
    exit_call
    .ltorg
.endm

@ One instruction of the architecture version arch (with VFP and NEON) under test.
.macro arm_case arch, insn:vararg
    arm_program
    .arch   \arch
    .fpu    neon
    \insn
    arm_done
.endm

.macro thumb_program
    ldr     r0, =0x00300000
    mov     r1, r0
    mov     r2, r0
    subs    r3, r0, #0
    add     r4, pc, #1              @ 0x200018 in Thumb state
    bx      r4
    .thumb
.endm

.macro thumb_done
    .arch   armv4t
    .syntax divided
    ldr     r4, =arm_exit
    bx      r4
    .arm
    .align  2
arm_exit:
    exit_call
    .ltorg
.endm

.macro thumb_case arch, insn:vararg
    thumb_program
    .arch   \arch
    .syntax unified
    \insn
    thumb_done
.endm

#if 0
#elif defined(CASE_arm_clz)
    arm_case armv5te, clz     r0, r1
#elif defined(CASE_arm_clz_condition_passes)
    arm_case armv5te, clzne   r0, r1
#elif defined(CASE_arm_clz_condition_fails)
    arm_case armv5te, clzeq   r0, r1
#elif defined(CASE_arm_blx_register)
    arm_case armv5te, blx     r4
#elif defined(CASE_arm_blx_immediate)
    arm_program
    .arch   armv5te
    blx     1f                      @ to Thumb code that goes on to OSAPI_Exit
    arm_done
    .thumb
1:  bx      pc
    nop
    .arm
    exit_call
#elif defined(CASE_arm_bkpt)
    arm_case armv5te, bkpt    0x12
#elif defined(CASE_arm_ldrd)
    arm_case armv5te, ldrd    r0, r1, [r2]
#elif defined(CASE_arm_strd)
    arm_case armv5te, strd    r0, r1, [r2, #8]!
#elif defined(CASE_arm_strd_condition_fails)
    arm_case armv5te, strccd  r0, r1, [r2]
#elif defined(CASE_arm_pld)
    arm_case armv5te, pld     [r0]
#elif defined(CASE_arm_qadd)
    arm_case armv5te, qadd    r0, r1, r2
#elif defined(CASE_arm_qdsub)
    arm_case armv5te, qdsub   r0, r1, r2
#elif defined(CASE_arm_smlabb)
    arm_case armv5te, smlabb  r0, r1, r2, r3
#elif defined(CASE_arm_smulwt)
    arm_case armv5te, smulwt  r0, r1, r2
#elif defined(CASE_arm_smlalbb)
    arm_case armv5te, smlalbb r0, r1, r2, r3
#elif defined(CASE_arm_smultb)
    arm_case armv5te, smultb  r0, r1, r2
#elif defined(CASE_arm_mcrr)
    arm_case armv5te, mcrr    p15, 0, r0, r1, c2
#elif defined(CASE_arm_mrrc)
    arm_case armv5te, mrrc    p15, 0, r0, r1, c2
#elif defined(CASE_arm_ldc2)
    arm_case armv5te, ldc2    p1, c2, [r3]
#elif defined(CASE_arm_stc2)
    arm_case armv5te, stc2    p1, c2, [r3]
#elif defined(CASE_arm_cdp2)
    arm_case armv5te, cdp2    p1, 0, c0, c1, c2, 0
#elif defined(CASE_arm_mcr2)
    arm_case armv5te, mcr2    p1, 0, r0, c1, c2, 0
#elif defined(CASE_arm_mrc2)
    arm_case armv5te, mrc2    p1, 0, r0, c1, c2, 0
#elif defined(CASE_arm_rev)
    arm_case armv6, rev     r0, r1
#elif defined(CASE_arm_rev16)
    arm_case armv6, rev16   r0, r1
#elif defined(CASE_arm_sxtb)
    arm_case armv6, sxtb    r0, r1
#elif defined(CASE_arm_uxth)
    arm_case armv6, uxth    r0, r1
#elif defined(CASE_arm_uxtab16)
    arm_case armv6, uxtab16 r0, r1, r2
#elif defined(CASE_arm_sel)
    arm_case armv6, sel     r0, r1, r2
#elif defined(CASE_arm_usad8)
    arm_case armv6, usad8   r0, r1, r2
#elif defined(CASE_arm_pkhbt)
    arm_case armv6, pkhbt   r0, r1, r2
#elif defined(CASE_arm_sadd16)
    arm_case armv6, sadd16  r0, r1, r2
#elif defined(CASE_arm_uqsub8)
    arm_case armv6, uqsub8  r0, r1, r2
#elif defined(CASE_arm_ssat)
    arm_case armv6, ssat    r0, #8, r1
#elif defined(CASE_arm_smuad)
    arm_case armv6, smuad   r0, r1, r2
#elif defined(CASE_arm_umaal)
    arm_case armv6, umaal   r0, r1, r2, r3
#elif defined(CASE_arm_ldrex)
    arm_case armv6, ldrex   r0, [r1]
#elif defined(CASE_arm_strex)
    arm_case armv6, strex   r0, r1, [r2]
#elif defined(CASE_arm_ldrexd)
    arm_case armv6k, ldrexd  r0, r1, [r2]
#elif defined(CASE_arm_srs)
    arm_case armv6, srsdb   sp!, #19
#elif defined(CASE_arm_rfe)
    arm_case armv6, rfeia   r0
#elif defined(CASE_arm_cps)
    arm_case armv6, cpsie   i
#elif defined(CASE_arm_setend)
    arm_case armv6, setend  be
#elif defined(CASE_arm_yield)
    arm_case armv6k, yield
#elif defined(CASE_arm_wfe)
    arm_case armv6k, wfe
#elif defined(CASE_arm_wfi)
    arm_case armv6k, wfi
#elif defined(CASE_arm_sev)
    arm_case armv6k, sev
#elif defined(CASE_arm_movw)
    arm_case armv7-a, movw    r0, #0x1234
#elif defined(CASE_arm_movt)
    arm_case armv7-a, movt    r0, #0x1234
#elif defined(CASE_arm_bfi)
    arm_case armv7-a, bfi     r0, r1, #4, #8
#elif defined(CASE_arm_bfc)
    arm_case armv7-a, bfc     r0, #4, #8
#elif defined(CASE_arm_ubfx)
    arm_case armv7-a, ubfx    r0, r1, #4, #8
#elif defined(CASE_arm_sbfx)
    arm_case armv7-a, sbfx    r0, r1, #4, #8
#elif defined(CASE_arm_rbit)
    arm_case armv7-a, rbit    r0, r1
#elif defined(CASE_arm_mls)
    arm_case armv7-a, mls     r0, r1, r2, r3
#elif defined(CASE_arm_dmb)
    arm_case armv7-a, dmb     sy
#elif defined(CASE_arm_dsb)
    arm_case armv7-a, dsb     sy
#elif defined(CASE_arm_isb)
    arm_case armv7-a, isb     sy
#elif defined(CASE_arm_clrex)
    arm_case armv7-a, clrex
#elif defined(CASE_arm_udf)
    arm_case armv4t, .word   0xE7F000F0            @ udf #0
#elif defined(CASE_arm_vadd_f32)
    arm_case armv7-a, vadd.f32 s0, s1, s2
#elif defined(CASE_arm_vadd_f64)
    arm_case armv7-a, vadd.f64 d0, d1, d2
#elif defined(CASE_arm_vmov_core)
    arm_case armv7-a, vmov    r0, s0
#elif defined(CASE_arm_vmrs)
    arm_case armv7-a, vmrs    r0, fpscr
#elif defined(CASE_arm_vldr)
    arm_case armv7-a, vldr    d0, [r0]
#elif defined(CASE_arm_vmov_two)
    arm_case armv7-a, vmov    d0, r0, r1
#elif defined(CASE_arm_neon_vadd)
    arm_case armv7-a, vadd.i32 q0, q1, q2
#elif defined(CASE_arm_neon_vld1)
    arm_case armv7-a, vld1.32 {d0}, [r0]
#elif defined(CASE_arm_nv_add)
    arm_case armv4t, .word   0xF0810312            @ add r0, r1, r2, lsl r3 with condition NV
#elif defined(CASE_arm_cdp)
    arm_case armv4t, .word   0xEE010102            @ cdp p1, 0, c0, c1, c2, 0
#elif defined(CASE_arm_mcr_p7)
    arm_case armv4t, mcr     p7, 0, r0, c1, c2, 0
#elif defined(CASE_arm_ldc)
    arm_case armv4t, ldc     p1, c2, [r3]
#elif defined(CASE_arm_stc)
    arm_case armv4t, stc     p6, c2, [r3, #4]!
#elif defined(CASE_arm_mrc_p15)
    arm_case armv4t, mrc     p15, 0, r0, c0, c0, 0
#elif defined(CASE_arm_mrc_p14)
    arm_case armv4t, mrc     p14, 0, r0, c0, c0, 0
#elif defined(CASE_arm_v4t_data)
    arm_case armv4t, add     r0, r1, r2, lsl r3
#elif defined(CASE_arm_v4t_umull)
    arm_case armv4t, umull   r5, r6, r1, r2
#elif defined(CASE_arm_v4t_smlal)
    arm_case armv4t, smlal   r5, r6, r1, r2
#elif defined(CASE_arm_v4t_swp)
    arm_case armv4t, swp     r5, r1, [r2]
#elif defined(CASE_arm_v4t_ldrh)
    arm_case armv4t, ldrh    r5, [r1, #2]
#elif defined(CASE_arm_v4t_strh)
    arm_case armv4t, strh    r5, [r1, r3]
#elif defined(CASE_arm_v4t_ldrsb)
    arm_case armv4t, ldrsb   r5, [r1], #1
#elif defined(CASE_arm_v4t_mrs)
    arm_case armv4t, mrs     r5, cpsr
#elif defined(CASE_arm_v4t_msr)
    arm_case armv4t, msr     cpsr_f, #0
#elif defined(CASE_arm_v4t_bx)
    arm_case armv4t, bx      r4
#elif defined(CASE_arm_v4t_ldm)
    arm_case armv4t, ldmia   r0, {r5-r7}
#elif defined(CASE_arm_v4t_nop_hint)
    arm_case armv4t, .word   0xE320F000            @ nop: an MSR that writes no field
#elif defined(CASE_thumb_blx_register)
    thumb_case armv5te, blx     r4
#elif defined(CASE_thumb_blx_immediate)
    thumb_case armv5te, blx arm_exit
#elif defined(CASE_thumb_bkpt)
    thumb_case armv5te, bkpt    1
#elif defined(CASE_thumb_cbz)
    thumb_program
    .arch   armv7-a
    .syntax unified
    cbz     r0, 1f
    mov     r8, r8
1:  thumb_done
#elif defined(CASE_thumb_cbnz)
    thumb_program
    .arch   armv7-a
    .syntax unified
    cbnz    r0, 1f
    mov     r8, r8
1:  thumb_done
#elif defined(CASE_thumb_it)
    thumb_program
    .arch   armv7-a
    .syntax unified
    it      eq
    moveq   r0, r1
    thumb_done
#elif defined(CASE_thumb_nop)
    thumb_case armv7-a, nop
#elif defined(CASE_thumb_yield)
    thumb_case armv7-a, yield
#elif defined(CASE_thumb_wfe)
    thumb_case armv7-a, wfe
#elif defined(CASE_thumb_wfi)
    thumb_case armv7-a, wfi
#elif defined(CASE_thumb_sev)
    thumb_case armv7-a, sev
#elif defined(CASE_thumb_cps)
    thumb_case armv6, cpsie   i
#elif defined(CASE_thumb_setend)
    thumb_case armv6, setend  be
#elif defined(CASE_thumb_rev)
    thumb_case armv6, rev     r0, r1
#elif defined(CASE_thumb_rev16)
    thumb_case armv6, rev16   r0, r1
#elif defined(CASE_thumb_revsh)
    thumb_case armv6, revsh   r0, r1
#elif defined(CASE_thumb_sxtb)
    thumb_case armv6, sxtb    r0, r1
#elif defined(CASE_thumb_uxth)
    thumb_case armv6, uxth    r0, r1
#elif defined(CASE_thumb_udf)
    thumb_case armv4t, .short  0xDE01                @ udf #1
#elif defined(CASE_thumb_nop_wide)
    thumb_case armv7-a, nop.w
#elif defined(CASE_thumb_movw)
    thumb_case armv7-a, movw    r0, #0x1234
#elif defined(CASE_thumb_blx_suffix_alone)
    thumb_case armv4t, .short  0xE800                @ a BLX suffix without its prefix
#elif defined(CASE_thumb_v4t_bl)
    thumb_program
    bl      1f
1:  thumb_done
#elif defined(CASE_thumb_v4t_hi_registers)
    thumb_case armv4t, mov     r8, r9
#elif defined(CASE_thumb_v4t_push)
    thumb_case armv4t, push    {r4, lr}
#elif defined(CASE_thumb_v4t_ldrsh)
    thumb_case armv4t, ldrsh   r5, [r1, r2]
#elif defined(CASE_thumb_v4t_ldmia)
    thumb_case armv4t, ldmia   r1!, {r5, r6}
#elif defined(CASE_thumb_v4t_branch)
    thumb_program
    beq     1f
1:  thumb_done
#else
#error "no CASE_ defined"
#endif
    b       .
