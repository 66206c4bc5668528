// The image's service stubs, found in its code so the engine can answer them without the swi.
//
// NOTES
// - A stub is the six ARM words every OSAPI_ function of the runtime compiles to:
//     stmfd sp!, {r0-r3, lr} ; mov r2, sp ; mov r1, #number ; ldr r3, [pc, #guard] ;
//     swi gate ; ldmfd sp!, {r1-r3, r12, pc}
//   Only that exact sequence, word-aligned, with gate 0xF0 or 0xF1, counts; any other swi (a
//   hand-written trap, Thumb code) still goes through the processor's exception.
// - The block the stub pushes is r0..r3 as they stand at its first instruction, so a call can be
//   answered there: the arguments are those registers, the guard word is the stub's literal as it
//   stands in memory at the time of the call.
// - The engine replaces each found swi by "mov r0, r12" in guest RAM and hands the result in r12
//   at the stub's entry: r12 is neither pushed nor kept (the final ldm reloads it), so every
//   register leaves the stub as the trap would have left it. Same length, same instruction count,
//   and the stub's instructions become one translated block. A guest that reads its own stub
//   code back sees the replacement.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace steerwell::sim {

struct ServiceStub {
    uint32_t address = 0;        // the stub's first instruction
    uint32_t gate = 0;           // 0xF0 or 0xF1
    uint32_t number = 0;         // the service number it loads into r1
    uint32_t guard_literal = 0;  // address of the word it loads into r3
};

constexpr uint32_t kStubWords = 6;
constexpr uint32_t kStubTrapOffset = 16;     // the swi: the fifth word
constexpr uint32_t kStubTrapReplacement = 0xE1A0000Cu;  // mov r0, r12

// Every stub in [base, base + bytes.size()).
std::vector<ServiceStub> find_service_stubs(uint32_t base, std::span<const uint8_t> bytes);

}  // namespace steerwell::sim
