// Which instruction of a block made a data access: the emulator reports a data fault with the
// block's start as pc, so the engine decodes the block itself.
//
// NOTES
// - ARM state, ARMv4T load/store forms: LDR/STR(B), LDRH/STRH/LDRSB/LDRSH, SWP(B), LDM/STM.
// - Decoded with the registers at the moment of the fault. The first instruction in block order
//   whose condition holds and whose access has the fault's direction, size and address is the
//   answer; none: nullopt (the caller reports the block). An earlier instruction whose registers
//   were changed later in the block can in rare cases match instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace steerwell::sim {

struct ArmRegisters {
    std::array<uint32_t, 16> r{};  // r15 is not used: pc reads are taken from each instruction
    uint32_t cpsr = 0;
};

struct DataAccess {
    uint32_t address;
    uint32_t size;  // bytes of this access: 1, 2 or 4 (one word of a multiple transfer)
    bool write;
};

std::optional<uint32_t> find_data_access(std::span<const uint32_t> block, uint32_t block_address,
                                         const ArmRegisters &regs, const DataAccess &access);

}  // namespace steerwell::sim
