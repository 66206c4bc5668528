// The ARMv4T filter: one table of encodings per state (see the header's NOTES).
#include "armv4t_filter.h"

#include <span>

namespace steerwell::sim {
namespace {

// A word matches a row when (word & mask) == value; the first matching row decides.
struct Row {
    uint32_t mask;
    uint32_t value;
    bool defined;
};

bool decide(std::span<const Row> rows, uint32_t word) {
    for (const Row &row : rows) {
        if ((word & row.mask) == row.value) return row.defined;
    }
    return true;  // every encoding no row names is ARMv4T
}

// ARM state. Masks name the condition (31..28), bits 27..20 and bits 7..4; the hint rows also look
// at the MSR field mask (19..16) and the hint number (7..0), the VFP rows at the coprocessor (11..8).
constexpr Row kArmRows[] = {
    // Condition NV: BLX immediate, PLD, CPS, SETEND, SRS/RFE, CLREX/DMB/DSB/ISB, NEON data processing
    // and element loads/stores, LDC2/STC2/CDP2/MCR2/MRC2/MCRR2/MRRC2 (ARMv5 and later).
    {0xF0000000, 0xF0000000, false},

    // Extra loads and stores (000, bit 7 and bit 4 set, bits 6..5 not 00): STRH, LDRH, LDRSB, LDRSH
    // are ARMv4T; with L = 0 the other two shapes are ARMv5TE's LDRD and STRD.
    {0x0E1000F0, 0x000000D0, false},  // LDRD
    {0x0E1000F0, 0x000000F0, false},  // STRD

    // Multiplies (0000 .... 1001): MUL, MLA, UMULL, UMLAL, SMULL, SMLAL are ARMv4T.
    {0x0FE000F0, 0x00400090, false},  // UMAAL (ARMv6), and the unallocated 0x05
    {0x0FE000F0, 0x00600090, false},  // MLS (ARMv6T2), and the unallocated 0x07

    // Swaps and exclusives (0001 .... 1001).
    {0x0FB000F0, 0x01000090, true},   // SWP, SWPB
    {0x0F8000F0, 0x01800090, false},  // LDREX/STREX and their B/H/D forms (ARMv6, ARMv6K)
    {0x0F0000F0, 0x01000090, false},  // unallocated
    {0x0E000090, 0x00000090, true},   // the other multiplies, STRH, LDRH, LDRSB, LDRSH

    // Miscellaneous space (00010xx0, the compares without S): ARMv4T has MRS, MSR and BX here.
    {0x0FB000F0, 0x01000000, true},   // MRS
    {0x0FB000F0, 0x01200000, true},   // MSR register
    {0x0FF000F0, 0x01200010, true},   // BX
    {0x0FF000F0, 0x01600010, false},  // CLZ (ARMv5)
    {0x0FF000F0, 0x01200020, false},  // BXJ (ARMv5TEJ)
    {0x0FF000F0, 0x01200030, false},  // BLX register (ARMv5)
    {0x0F9000F0, 0x01000050, false},  // QADD, QSUB, QDADD, QDSUB (ARMv5TE)
    {0x0FF000F0, 0x01600060, false},  // ERET (ARMv7VE)
    {0x0FF000F0, 0x01200070, false},  // BKPT (ARMv5)
    {0x0FF000F0, 0x01600070, false},  // SMC (ARMv6Z)
    {0x0FF000F0, 0x01400070, false},  // HVC (ARMv7VE)
    {0x0F900090, 0x01000080, false},  // SMLAxy, SMLAWy, SMULWy, SMLALxy, SMULxy (ARMv5TE)
    {0x0F900000, 0x01000000, false},  // the rest of the space is unallocated

    // Data processing immediate (001): MOVW and MOVT sit where TST and CMP without S would be.
    {0x0FF00000, 0x03000000, false},  // MOVW (ARMv6T2)
    {0x0FF00000, 0x03400000, false},  // MOVT (ARMv6T2)
    // MSR immediate with no field to write: ARMv6K made some of these hints.
    {0x0FFF00FF, 0x03200001, false},  // YIELD (ARMv6K)
    {0x0FFF00FF, 0x03200002, false},  // WFE (ARMv6K)
    {0x0FFF00FF, 0x03200003, false},  // WFI (ARMv6K)
    {0x0FFF00FF, 0x03200004, false},  // SEV (ARMv6K)

    // Media space (011, bit 4 set): architecturally undefined on ARMv4T, ARMv6 and later fill it.
    {0x0F800010, 0x06000010, false},  // parallel add/subtract: SADD16, UQSUB8, SHADD8, USAX (ARMv6)
    {0x0F800010, 0x06800010, false},  // PKHBT, SEL, SSAT/USAT, SXTB/UXTB and friends, REV, RBIT
    {0x0FF000F0, 0x07800010, false},  // USAD8, USADA8 (ARMv6)
    {0x0F800010, 0x07000010, false},  // SMUAD, SMLAD, SMLSLD, SMMUL and friends (ARMv6), SDIV/UDIV
    {0x0FE00070, 0x07A00050, false},  // SBFX (ARMv6T2)
    {0x0FE00070, 0x07C00010, false},  // BFC, BFI (ARMv6T2)
    {0x0FE00070, 0x07E00050, false},  // UBFX (ARMv6T2)
    {0x0FF000F0, 0x07F000F0, false},  // the permanently undefined UDF
    {0x0E000010, 0x06000010, false},  // the rest of the space

    // Coprocessors: the robot's core has none. VFP is coprocessors 10 and 11.
    {0x0F000E10, 0x0E000A00, false},  // VFP data processing (CDP to cp10/11)
    {0x0F000E10, 0x0E000A10, false},  // VMRS, VMSR, VMOV core register (MRC/MCR to cp10/11)
    {0x0E000E00, 0x0C000A00, false},  // VLDR, VSTR, VLDM, VSTM, VMOV two registers (cp10/11)
    {0x0FE00000, 0x0C400000, false},  // MCRR, MRRC (ARMv5TE)
    {0x0E000000, 0x0C000000, false},  // LDC, STC
    {0x0F000010, 0x0E000000, false},  // CDP
    {0x0F000010, 0x0E000010, false},  // MRC, MCR
};

// Thumb state. Masks name the top bits of the halfword.
constexpr Row kThumbRows[] = {
    {0xFF80, 0x4780, false},  // BLX register (ARMv5)
    {0xF500, 0xB100, false},  // CBZ, CBNZ (ARMv6T2)
    {0xFF00, 0xB200, false},  // SXTH, SXTB, UXTH, UXTB (ARMv6)
    {0xFF00, 0xB600, false},  // SETEND, CPS (ARMv6), the rest unallocated
    {0xFF00, 0xB700, false},  // unallocated
    {0xFF00, 0xB800, false},  // unallocated
    {0xFF00, 0xBA00, false},  // REV, REV16, REVSH (ARMv6)
    {0xFF00, 0xBE00, false},  // BKPT (ARMv5)
    {0xFF00, 0xBF00, false},  // IT and the hints NOP, YIELD, WFE, WFI, SEV (ARMv6T2, ARMv7)
    {0xFF00, 0xDE00, false},  // conditional branch with condition 1110: undefined in every version
    {0xF800, 0xE800, false},  // BLX suffix (ARMv5), and the 32-bit instructions of ARMv6T2
};

constexpr bool is_bl_prefix(uint16_t half) { return (half & 0xF800) == 0xF000; }
constexpr bool is_bl_suffix(uint16_t half) { return (half & 0xF800) == 0xF800; }

}  // namespace

bool armv4t_arm_defined(uint32_t word) { return decide(kArmRows, word); }

bool armv4t_thumb_defined(uint16_t half) { return decide(kThumbRows, half); }

bool armv4t_thumb_pair_defined(uint16_t half, uint16_t next) {
    if (is_bl_prefix(half)) return is_bl_suffix(next);
    return armv4t_thumb_defined(half);
}

}  // namespace steerwell::sim
