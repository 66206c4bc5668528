// Which instructions the robot's ARMv4T core executes: the filter a JIT that also knows ARMv5 and
// later (dynarmic runs CLZ, BLX, LDRD, QADD and VFP even when told ARMv4T) applies to every fetched
// ARM word and Thumb halfword, so that anything newer is an undefined instruction at its own address.
//
// NOTES
// - Decoded by bit patterns of the ARM architecture: in ARM state the condition, bits 27..20 and
//   bits 7..4 (a few rows look at one more field), in Thumb state the top bits of the halfword. One
//   table per state, first matching row wins, everything no row names is ARMv4T.
// - The reference is Unicorn's TI925T model (ARMv4T), which undefines the whole condition-NV space
//   and every coprocessor instruction except accesses to its own system-control coprocessor (cp15)
//   and one debug register (cp14). The robot's images contain no coprocessor instructions, and a
//   JIT without a coprocessor must not be handed one: here every coprocessor instruction is
//   undefined, including VFP and the ARMv5 coprocessor forms.
// - Only the encoding is judged. An undefined ARM word with a condition that fails is skipped on
//   the reference like any other instruction; a caller that substitutes something for the word
//   keeps its condition (bits 31..28; cond 1111 is not a condition, the whole space is undefined).
// - Encodings ARMv4T calls UNPREDICTABLE (should-be-one bits that are zero, an empty register list,
//   pc where it must not be) are ARMv4T here: what the core does with them is the engine's business
//   (the reference undefines many of them, dynarmic reports them as unpredictable).
// - Where the reference runs an instruction newer than ARMv4T, the filter follows the architecture
//   and undefines it: the ARMv6K hints YIELD, WFE, WFI and SEV (the reference runs SEV as the ARMv4T
//   MSR that writes no field, reports YIELD and WFE as undefined at the next instruction and stops
//   at WFI), and Thumb CBZ/CBNZ, IT and the Thumb hints, which it runs. The canonical NOP and the
//   unallocated hints of that space stay what they are on ARMv4T: an MSR that writes no field.
// - Thumb: the two halves of BL (prefixes 11110 and 11111) are each ARMv4T; 11101, the ARMv5 BLX
//   suffix, is not. The reference, like a JIT that knows Thumb-2, reads a BL prefix and the
//   halfword after it as one instruction and undefines it at the prefix unless it is a BL pair (a
//   32-bit Thumb-2 instruction); it runs a prefix with a BLX suffix as BLX, not checking for ARMv5.
//   armv4t_thumb_pair_defined judges the pair the same way, but takes BLX for what it is: an ARMv5
//   instruction, undefined at its own address (the prefix's).
#pragma once

#include <cstdint>

namespace steerwell::sim {

// True when an ARMv4T core executes this ARM-state word (whatever its condition).
bool armv4t_arm_defined(uint32_t word);

// True when an ARMv4T core executes this Thumb halfword on its own.
bool armv4t_thumb_defined(uint16_t half);

// True when the Thumb halfword `half`, followed in memory by `next`, executes: as
// armv4t_thumb_defined, except that a BL prefix runs only before a BL suffix.
bool armv4t_thumb_pair_defined(uint16_t half, uint16_t next);

}  // namespace steerwell::sim
