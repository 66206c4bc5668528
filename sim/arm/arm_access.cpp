/*
 * Finds the instruction behind a data access by decoding a block's words against one register
 * snapshot. A word whose condition fails is skipped; the others are reduced to a start address,
 * access size, count and direction, which are compared with the access. The scan follows block
 * order and stops at the first match. Nothing is executed and no state is kept between calls, so
 * the answer depends on the arguments alone.
 */
#include "arm_access.h"

#include <bit>

namespace steerwell::sim {
namespace {

// cond must already be shifted down to 0..15. After a compare, n == v means signed greater or
// equal, so 0xC adds !z to make it strictly greater.
bool condition_holds(uint32_t cond, uint32_t cpsr) {
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    case 0xE: return true;
    default: return false;  // 0xF: no ARMv4T load or store lives there
    }
}

// Register offset of a single data transfer: Rm shifted by an immediate.
uint32_t shifted_register(uint32_t insn, uint32_t rm_value, uint32_t cpsr) {
    // Amount 0 leaves the value alone only for LSL. For LSR and ASR it encodes a shift by 32,
    // which C++ leaves undefined on a 32-bit value, so those results are written out.
    const uint32_t amount = insn >> 7 & 31;
    switch (insn >> 5 & 3) {
    case 0: return rm_value << amount;
    case 1: return amount ? rm_value >> amount : 0;
    case 2: return amount ? static_cast<uint32_t>(static_cast<int32_t>(rm_value) >> amount)
                          : (rm_value & 0x80000000u ? 0xFFFFFFFFu : 0);
    default:
        return amount ? std::rotr(rm_value, static_cast<int>(amount))
                      : ((cpsr >> 29 & 1) << 31) | (rm_value >> 1);  // RRX
    }
}

struct Decoded {
    uint32_t start;
    uint32_t size;        // per access
    uint32_t count;       // accesses of that size from start upward
    bool load;
    bool store;
};

std::optional<Decoded> decode(uint32_t insn, uint32_t pc, const ArmRegisters &regs) {
    // pc reads as the instruction's address plus 8: a load at 0x200010 with base pc and offset 4
    // accesses 0x20001C.
    auto reg = [&](uint32_t n) { return n == 15 ? pc + 8 : regs.r[n]; };
    const uint32_t rn = reg(insn >> 16 & 15);
    const bool pre = insn >> 24 & 1, up = insn >> 23 & 1, load = insn >> 20 & 1;

    if ((insn & 0x0C000000u) == 0x04000000u) {  // LDR, STR, LDRB, STRB
        if ((insn & 0x02000010u) == 0x02000010u) return std::nullopt;  // undefined space
        const uint32_t offset = (insn & 0x02000000u) ? shifted_register(insn, reg(insn & 15), regs.cpsr) : insn & 0xFFF;
        // Post-indexed forms access the unchanged base and apply the offset afterwards, so it
        // counts only when pre is set.
        const uint32_t address = pre ? (up ? rn + offset : rn - offset) : rn;
        return Decoded{address, (insn & 0x00400000u) ? 1u : 4u, 1, load, !load};
    }
    if ((insn & 0x0FB00FF0u) == 0x01000090u) {  // SWP, SWPB: a load and a store
        return Decoded{rn, (insn & 0x00400000u) ? 1u : 4u, 1, true, true};
    }
    if ((insn & 0x0E000090u) == 0x00000090u && (insn & 0x60u) != 0) {  // halfword and signed
        const uint32_t sh = insn >> 5 & 3;
        if (!load && sh != 1) return std::nullopt;  // LDRD/STRD: ARMv5TE, not this core
        // The immediate is split in two: bits 8-11 give its high nibble, bits 0-3 its low one.
        const uint32_t offset = (insn & 0x00400000u) ? ((insn >> 4 & 0xF0) | (insn & 0xF)) : reg(insn & 15);
        const uint32_t address = pre ? (up ? rn + offset : rn - offset) : rn;
        return Decoded{address, sh == 2 ? 1u : 2u, 1, load, !load};
    }
    if ((insn & 0x0E000000u) == 0x08000000u) {  // LDM, STM
        const uint32_t n = static_cast<uint32_t>(std::popcount(insn & 0xFFFF));
        if (n == 0) return std::nullopt;
        uint32_t start;
        // Multiple transfers run upward in memory in every mode, so the descending modes are
        // turned into their lowest address. With rn = 0x200100 and three registers, pre gives
        // 0x2000F4 and post 0x2000F8.
        if (up) start = pre ? rn + 4 : rn;
        else start = pre ? rn - 4 * n : rn - 4 * n + 4;
        return Decoded{start, 4, n, load, !load};
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> find_data_access(std::span<const uint32_t> block, uint32_t block_address,
                                         const ArmRegisters &regs, const DataAccess &access) {
    for (size_t i = 0; i < block.size(); ++i) {
        const uint32_t insn = block[i];
        const uint32_t pc = block_address + static_cast<uint32_t>(4 * i);
        if (!condition_holds(insn >> 28, regs.cpsr)) continue;
        const auto d = decode(insn, pc, regs);
        if (!d || d->size != access.size) continue;
        if (access.write ? !d->store : !d->load) continue;
        // Within the transfer, on one of its access boundaries.
        const uint32_t delta = access.address - d->start;
        // delta is unsigned, so an address below start wraps to a huge value and fails the bound.
        // Three words from 0x200100 match at 0x200100, 0x200104 and 0x200108 only.
        if (delta < d->size * d->count && delta % d->size == 0) return pc;
    }
    return std::nullopt;
}

}  // namespace steerwell::sim
