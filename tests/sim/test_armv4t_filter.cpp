// The ARMv4T filter on a table of encodings per instruction class, both states: what the robot's
// core executes and what is newer. Encodings as the ARM assembler writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "armv4t_filter.h"

using namespace steerwell::sim;

namespace {

// One 32-bit ARM encoding and the answer expected from the filter. The top four bits of the word
// hold the condition, which the second test replaces to reuse the same rows.
struct ArmCase {
    uint32_t word;
    // False covers more than newer instructions: the rows for coprocessors that the core does not
    // have are false as well, although such encodings are older than ARMv5.
    bool defined;
    const char *what;
};

// ARM state: each row with the condition the assembler gave it (mostly AL).
const ArmCase kArmCases[] = {
    // ARMv4T: every class the robot's core has.
    {0xE0810312, true, "add r0, r1, r2, lsl r3"},
    {0xE1B0F00E, true, "movs pc, lr"},
    {0xE3300001, true, "teq r0, #1"},
    {0xE1500001, true, "cmp r0, r1"},
    {0xE1100211, true, "tst r0, r1, lsl r2"},
    {0xE0000291, true, "mul r0, r1, r2"},
    {0xE0203291, true, "mla r0, r1, r2, r3"},
    {0xE0810392, true, "umull r0, r1, r2, r3"},
    {0xE0E10392, true, "smlal r0, r1, r2, r3"},
    {0xE1020091, true, "swp r0, r1, [r2]"},
    {0xE1420091, true, "swpb r0, r1, [r2]"},
    {0xE1D100B0, true, "ldrh r0, [r1]"},
    {0xE1C100B2, true, "strh r0, [r1, #2]"},
    {0xE10100B2, true, "strh r0, [r1, -r2]: the extra store in the miscellaneous rows' space"},
    {0xE16100B2, true, "strh r0, [r1, #-2]!"},
    {0xE11100D2, true, "ldrsb r0, [r1, -r2]"},
    {0xE0D100F2, true, "ldrsh r0, [r1], #2"},
    {0xE10F0000, true, "mrs r0, cpsr"},
    {0xE14F0000, true, "mrs r0, spsr"},
    {0xE121F000, true, "msr cpsr_c, r0"},
    {0xE16FF000, true, "msr spsr_fsxc, r0"},
    {0xE328F20F, true, "msr cpsr_f, #0xf0000000"},
    {0xE12FFF1E, true, "bx lr"},
    {0x112FFF10, true, "bxne r0"},
    {0xE7910102, true, "ldr r0, [r1, r2, lsl #2]"},
    {0xE4C10001, true, "strb r0, [r1], #1"},
    {0xE8B0000E, true, "ldmia r0!, {r1-r3}"},
    {0xE92D4010, true, "stmdb sp!, {r4, lr}"},
    {0xEAFFFFFE, true, "b ."},
    {0xEBFFFFFE, true, "bl ."},
    {0xEF0000F0, true, "swi 0xf0"},
    {0xE1A00000, true, "mov r0, r0 (the ARMv4T nop)"},
    {0xE320F000, true, "nop: an MSR that writes no field"},
    {0xE320F0F0, true, "dbg #0: an MSR that writes no field"},

    // ARMv5 and ARMv5TE.
    {0xE16F0F11, false, "clz r0, r1"},
    {0x116F0F11, false, "clzne r0, r1"},
    {0xE12FFF31, false, "blx r1"},
    {0x012FFF33, false, "blxeq r3"},
    {0xFA000000, false, "blx (immediate)"},
    {0xFB000000, false, "blx (immediate, H set)"},
    {0xE1200172, false, "bkpt 0x12"},
    {0xE1C200D0, false, "ldrd r0, r1, [r2]"},
    {0xE1E200D8, false, "ldrd r0, r1, [r2, #8]!"},
    {0xE00200D3, false, "ldrd r0, r1, [r2], -r3"},
    {0xE1C200F0, false, "strd r0, r1, [r2]"},
    {0xC10420F5, false, "strdgt r2, r3, [r4, -r5]"},
    {0xF5D0F000, false, "pld [r0]"},
    {0xF7D0F001, false, "pld [r0, r1]"},
    {0xE1020051, false, "qadd r0, r1, r2"},
    {0xE1220051, false, "qsub r0, r1, r2"},
    {0xE1420051, false, "qdadd r0, r1, r2"},
    {0xE1620051, false, "qdsub r0, r1, r2"},
    {0xE1003281, false, "smlabb r0, r1, r2, r3"},
    {0xE10032E1, false, "smlatt r0, r1, r2, r3"},
    {0xE1203281, false, "smlawb r0, r1, r2, r3"},
    {0xE12002E1, false, "smulwt r0, r1, r2"},
    {0xE1410382, false, "smlalbb r0, r1, r2, r3"},
    {0xE1600281, false, "smulbb r0, r1, r2"},
    {0xE16002A1, false, "smultb r0, r1, r2"},
    {0xEC410F02, false, "mcrr p15, 0, r0, r1, c2"},
    {0xEC510F02, false, "mrrc p15, 0, r0, r1, c2"},
    {0xFD932100, false, "ldc2 p1, c2, [r3]"},
    {0xFD832100, false, "stc2 p1, c2, [r3]"},
    {0xFE010102, false, "cdp2 p1, 0, c0, c1, c2, 0"},
    {0xFE010112, false, "mcr2 p1, 0, r0, c1, c2, 0"},
    {0xFE110112, false, "mrc2 p1, 0, r0, c1, c2, 0"},
    {0xE12FFF21, false, "bxj r1 (ARMv5TEJ)"},

    // ARMv6 media instructions.
    {0xE6BF0F31, false, "rev r0, r1"},
    {0xE6BF0FB1, false, "rev16 r0, r1"},
    {0xE6FF0FB1, false, "revsh r0, r1"},
    {0xE6AF0071, false, "sxtb r0, r1"},
    {0xE6EF0071, false, "uxtb r0, r1"},
    {0xE6BF0071, false, "sxth r0, r1"},
    {0xE6FF0071, false, "uxth r0, r1"},
    {0xE6A10072, false, "sxtab r0, r1, r2"},
    {0xE6C10072, false, "uxtab16 r0, r1, r2"},
    {0xE6810FB2, false, "sel r0, r1, r2"},
    {0xE780F211, false, "usad8 r0, r1, r2"},
    {0xE7803211, false, "usada8 r0, r1, r2, r3"},
    {0xE6810012, false, "pkhbt r0, r1, r2"},
    {0xE6810252, false, "pkhtb r0, r1, r2, asr #4"},
    {0xE6110F12, false, "sadd16 r0, r1, r2"},
    {0xE6610FF2, false, "uqsub8 r0, r1, r2"},
    {0xE6310F92, false, "shadd8 r0, r1, r2"},
    {0xE6510F52, false, "usax r0, r1, r2"},
    {0xE6A70011, false, "ssat r0, #8, r1"},
    {0xE6E80011, false, "usat r0, #8, r1"},
    {0xE700F211, false, "smuad r0, r1, r2"},
    {0xE750F211, false, "smmul r0, r1, r2"},
    {0xE0410392, false, "umaal r0, r1, r2, r3"},
    {0xE7F000F0, false, "udf #0"},

    // ARMv6 and ARMv6K exclusives and system instructions.
    {0xE1910F9F, false, "ldrex r0, [r1]"},
    {0xE1820F91, false, "strex r0, r1, [r2]"},
    {0xE1D10F9F, false, "ldrexb r0, [r1]"},
    {0xE1E20F91, false, "strexh r0, r1, [r2]"},
    {0xE1B20F9F, false, "ldrexd r0, r1, [r2]"},
    {0xF96D0513, false, "srsdb sp!, #19"},
    {0xF8900A00, false, "rfeia r0"},
    {0xF1080080, false, "cpsie i"},
    {0xF1020010, false, "cps #16"},
    {0xF1010200, false, "setend be"},
    {0xE1600070, false, "smc #0 (ARMv6Z)"},
    {0xE320F001, false, "yield"},
    {0xE320F002, false, "wfe"},
    {0xE320F003, false, "wfi"},
    {0xE320F004, false, "sev"},
    {0x0320F003, false, "wfieq"},

    // ARMv6T2 and ARMv7.
    {0xE3010234, false, "movw r0, #0x1234"},
    {0xE3410234, false, "movt r0, #0x1234"},
    {0xE7CB0211, false, "bfi r0, r1, #4, #8"},
    {0xE7CB021F, false, "bfc r0, #4, #8"},
    {0xE7E70251, false, "ubfx r0, r1, #4, #8"},
    {0xE7A70251, false, "sbfx r0, r1, #4, #8"},
    {0xE6FF0F31, false, "rbit r0, r1"},
    {0xE0603291, false, "mls r0, r1, r2, r3"},
    {0xE710F211, false, "sdiv r0, r1, r2"},
    {0xF57FF05F, false, "dmb sy"},
    {0xF57FF04F, false, "dsb sy"},
    {0xF57FF06F, false, "isb sy"},
    {0xF57FF01F, false, "clrex"},

    // VFP (coprocessors 10 and 11) and NEON (condition NV).
    {0xEE300A81, false, "vadd.f32 s0, s1, s2"},
    {0xEE310B02, false, "vadd.f64 d0, d1, d2"},
    {0xEE100A10, false, "vmov r0, s0"},
    {0xEEF10A10, false, "vmrs r0, fpscr"},
    {0xED900B00, false, "vldr d0, [r0]"},
    {0xEC800B04, false, "vstmia r0, {d0-d1}"},
    {0xEC410B10, false, "vmov d0, r0, r1"},
    {0xF2220844, false, "vadd.i32 q0, q1, q2"},
    {0xF420078F, false, "vld1.32 {d0}, [r0]"},
    {0xF401070F, false, "vst1.8 {d0}, [r1]"},

    // Coprocessors other than VFP: the robot's core has none.
    {0xEE010102, false, "cdp p1, 0, c0, c1, c2, 0"},
    {0xEE100F10, false, "mrc p15, 0, r0, c0, c0, 0"},
    {0xEE010712, false, "mcr p7, 0, r0, c1, c2, 0"},
    {0xED932100, false, "ldc p1, c2, [r3]"},
    {0xEDA32601, false, "stc p6, c2, [r3, #4]!"},

    // The condition-NV space holds nothing of ARMv4T, not even what would be ARMv4T with another
    // condition.
    {0xF0810312, false, "add with condition NV"},
    {0xFAFFFFFE, false, "b with condition NV"},
    {0xFF0000F0, false, "swi with condition NV"},
    {0xF12FFF1E, false, "bx with condition NV"},
};

// Builds the label for a failed row, such as "0xE12FFF1E (bx lr)". The tests stream it into the
// assertion, so it is built only when a check fails.
std::string arm_case_name(const ArmCase &c) {
    char buf[96];
    // A description too long for the buffer is cut off, not written past the end. The array is
    // copied into the returned string before it goes out of scope.
    std::snprintf(buf, sizeof buf, "0x%08X (%s)", c.word, c.what);
    return buf;
}

// Checks each row exactly as listed, including those with condition NV, which the next test leaves
// out of its loop over conditions.
TEST(Armv4tFilter, ArmClasses) {
    for (const ArmCase &c : kArmCases) {
        EXPECT_EQ(armv4t_arm_defined(c.word), c.defined) << arm_case_name(c);
    }
}

// The condition does not decide: an encoding is defined or not under every condition but NV, and
// NV undefines everything.
TEST(Armv4tFilter, ArmConditionsChangeNothingButNv) {
    for (const ArmCase &c : kArmCases) {
        // The NV rows cannot take part, because another condition can make them a different, valid
        // instruction: 0xFAFFFFFE is refused, but with condition AL it becomes 0xEAFFFFFE, the
        // plain branch that the table lists as defined.
        if (c.word >> 28 == 0xF) continue;
        // Conditions 0 to 14 run from EQ to AL; 15 is NV and is checked separately after the loop.
        for (uint32_t cond = 0; cond < 15; ++cond) {
            // Clears the old condition and puts in the new one: 0xE1A00000 with condition 1
            // becomes 0x01A00000 | 0x10000000, which is 0x11A00000. The shift binds tighter than
            // the OR, so only the condition is moved.
            const uint32_t word = (c.word & 0x0FFFFFFF) | cond << 28;
            EXPECT_EQ(armv4t_arm_defined(word), c.defined) << arm_case_name(c) << " with condition " << cond;
        }
        // Setting all four top bits gives NV whatever the row had before, so no clearing is
        // needed: 0xE1A00000 becomes 0xF1A00000. The expected answer is false even for rows marked
        // as defined.
        EXPECT_FALSE(armv4t_arm_defined(c.word | 0xF0000000)) << arm_case_name(c) << " with condition NV";
    }
}

// One Thumb halfword and whether the filter accepts it on its own. A BL takes two halfwords, so
// its prefix and its suffix have separate rows here, and the pairs are tested further down.
struct ThumbCase {
    uint16_t half;
    bool defined;
    const char *what;
};

// Several rows sit next to each other on purpose. In the conditional branch space, 0xD0FE and
// 0xDDFE are branches, 0xDE01 is undefined and 0xDFF0 is a SWI, so the condition field picks the
// meaning. The top five bits separate 0xE7FE, a branch, from 0xE800, a BLX suffix, and then from
// the BL prefix and suffix ranges that start at 0xF000 and 0xF800.
const ThumbCase kThumbCases[] = {
    // ARMv4T.
    {0x0088, true, "lsl r0, r1, #2"},
    {0x1C08, true, "add r0, r1, #0"},
    {0x2001, true, "mov r0, #1"},
    {0x4048, true, "eor r0, r1"},
    {0x4408, true, "add r0, r1 (both low: UNPREDICTABLE on ARMv4T, not newer)"},
    {0x46C8, true, "mov r8, r9"},
    {0x4770, true, "bx lr"},
    {0x4778, true, "bx pc"},
    {0x4801, true, "ldr r0, [pc, #4]"},
    {0x5E88, true, "ldrsh r0, [r1, r2]"},
    {0x8848, true, "ldrh r0, [r1, #2]"},
    {0x9001, true, "str r0, [sp, #4]"},
    {0xA801, true, "add r0, sp, #4"},
    {0xB082, true, "sub sp, #8"},
    {0xB510, true, "push {r4, lr}"},
    {0xBD10, true, "pop {r4, pc}"},
    {0xC806, true, "ldmia r0!, {r1, r2}"},
    {0xC006, true, "stmia r0!, {r1, r2}"},
    {0xD0FE, true, "beq ."},
    {0xDDFE, true, "ble ."},
    {0xDFF0, true, "swi 0xf0"},
    {0xE7FE, true, "b ."},
    {0xF7FF, true, "bl prefix"},
    {0xF000, true, "bl prefix"},
    {0xFFFE, true, "bl suffix"},
    {0xF800, true, "bl suffix"},

    // Newer than ARMv4T.
    {0x4798, false, "blx r3 (ARMv5)"},
    {0x47F0, false, "blx lr (ARMv5)"},
    {0xE800, false, "blx suffix (ARMv5)"},
    {0xEFFE, false, "blx suffix (ARMv5)"},
    {0xBE01, false, "bkpt 1 (ARMv5)"},
    {0xB100, false, "cbz r0 (ARMv6T2)"},
    {0xB3F8, false, "cbz r0, far (ARMv6T2)"},
    {0xB909, false, "cbnz r1 (ARMv6T2)"},
    {0xBBFF, false, "cbnz r7, far (ARMv6T2)"},
    {0xBF08, false, "it eq (ARMv6T2)"},
    {0xBF1D, false, "ittte ne (ARMv6T2)"},
    {0xBF00, false, "nop (ARMv6T2)"},
    {0xBF10, false, "yield"},
    {0xBF20, false, "wfe"},
    {0xBF30, false, "wfi"},
    {0xBF40, false, "sev"},
    {0xB662, false, "cpsie i (ARMv6)"},
    {0xB671, false, "cpsid f (ARMv6)"},
    {0xB650, false, "setend le (ARMv6)"},
    {0xB658, false, "setend be (ARMv6)"},
    {0xBA08, false, "rev r0, r1 (ARMv6)"},
    {0xBA48, false, "rev16 r0, r1 (ARMv6)"},
    {0xBAC8, false, "revsh r0, r1 (ARMv6)"},
    {0xB248, false, "sxtb r0, r1 (ARMv6)"},
    {0xB208, false, "sxth r0, r1 (ARMv6)"},
    {0xB2C8, false, "uxtb r0, r1 (ARMv6)"},
    {0xB288, false, "uxth r0, r1 (ARMv6)"},
    {0xB700, false, "unallocated 1011 0111"},
    {0xB800, false, "unallocated 1011 1000"},
    {0xDE01, false, "udf 1: undefined in every version"},
    {0xDEFF, false, "udf 255"},
};

// Asks the filter about each halfword twice over: alone, and as the first of a pair. For anything
// but a BL prefix the two answers must agree.
TEST(Armv4tFilter, ThumbClasses) {
    for (const ThumbCase &c : kThumbCases) {
        char name[80];
        std::snprintf(name, sizeof name, "0x%04X (%s)", c.half, c.what);
        EXPECT_EQ(armv4t_thumb_defined(c.half), c.defined) << name;
        // Only a BL prefix looks at the halfword after it.
        if ((c.half & 0xF800) != 0xF000) {
            // 0xF800 is a BL suffix and 0x46C0 is mov r8, r8, an ordinary instruction. Getting the
            // same answer with both shows that the second halfword is ignored. Suffix rows such as
            // 0xFFFE take this path too, since masking them gives 0xF800 and not 0xF000.
            EXPECT_EQ(armv4t_thumb_pair_defined(c.half, 0xF800), c.defined) << name;
            EXPECT_EQ(armv4t_thumb_pair_defined(c.half, 0x46C0), c.defined) << name;
        }
    }
}

// A prefix is judged by its partner: the pair is defined only when the top five bits of the second
// halfword are 11111, the BL suffix. This is what separates BL from the 32-bit encodings of later
// versions, whose first halfword can look just like a prefix.
TEST(Armv4tFilter, ThumbBlPrefixRunsOnlyBeforeABlSuffix) {
    struct Pair {
        // In execution order: prefix is the halfword at the lower address and next is the one
        // right after it.
        uint16_t prefix, next;
        bool defined;
        const char *what;
    };
    // In the first row the prefix contributes -4096 and the suffix 4092, together -4; counted from
    // the address plus 4, that is a branch to itself. In the second row both offsets are 0, so the
    // target is the address plus 4. For nop.w, 0xF3AF has the prefix's top bits 11110, but 0x8000
    // starts with 10000 and is no suffix, so the pair is refused.
    const Pair pairs[] = {
        {0xF7FF, 0xFFFE, true, "bl ."},
        {0xF000, 0xF800, true, "bl +4"},
        {0xF000, 0xE800, false, "blx +4 (ARMv5)"},
        {0xF3AF, 0x8000, false, "nop.w (ARMv6T2)"},
        {0xF000, 0x46C0, false, "a prefix before a 16-bit instruction"},
        {0xF000, 0xF000, false, "a prefix before another prefix"},
    };
    for (const Pair &p : pairs) {
        EXPECT_EQ(armv4t_thumb_pair_defined(p.prefix, p.next), p.defined) << p.what;
        // The single-halfword check accepts the prefix even in rows where the pair is refused. A
        // caller that can see the next halfword therefore has to ask about the pair to get the
        // full answer.
        EXPECT_TRUE(armv4t_thumb_defined(p.prefix)) << p.what << ": the prefix on its own";
    }
}

}  // namespace
