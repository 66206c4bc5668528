// The image's service stubs, found so the engine can answer them at their entry without the swi.
//
// NOTES
// - A stub is the six ARM words every OSAPI_ function of the runtime compiles to:
//     stmfd sp!, {r0-r3, lr} ; mov r2, sp ; mov r1, #number ; GUARD ; swi gate ;
//     ldmfd sp!, {r1-r3, r12, pc}
//   where GUARD is one of the forms the assembler makes of "ldr r3, =guard word":
//   ldr r3, [pc, #+-offset] (a literal), or mov r3, #imm / mvn r3, #imm when the guard word is
//   an ARM immediate. Only that sequence, word-aligned, with gate 0xF0 or 0xF1, counts; any other
//   swi (a hand-written trap, Thumb code) still goes through the processor's exception.
// - Where stubs are taken from, so that data is never taken for one (a stub answered wrongly is
//   a call the program never made, or a write into its data):
//   1. The ELF's symbols, when it has OSAPI_ function symbols: exactly those whose name is a
//      service of the runtime's table, at a word-aligned ARM address (bit 0 clear) inside an
//      executable segment, whose six words are a stub of that very service (gate and number).
//      A symbol that fails any of these is left to the trap.
//   2. Otherwise (a stripped ELF, a raw binary) from code only: the sequence inside an executable
//      segment (a raw binary's one segment counts as such), and reached as code: some b or bl in
//      an executable segment branches to its first word. Stubs called only through a pointer are
//      left to the trap; that costs speed, never correctness.
//   The engine answers a stub only when execution reaches its first word in ARM state, and
//   forgets it when anything writes over its words (stub_invalidation in the engine).
// - The block the stub pushes is r0..r3 as they stand at its first instruction, so a call can be
//   answered there: the arguments are those registers; the guard word is the literal as it
//   stands in memory at the time of the call, or the immediate of the stub's fourth word.
// - The engine replaces each stub's swi by "mov r0, r12" in guest RAM and hands the result in r12
//   at the stub's entry: r12 is neither pushed nor kept (the final ldm reloads it), so every
//   register leaves the stub as the trap would have left it. Same length, same instruction count,
//   and the stub's instructions become one translated block. A guest that reads its own stub
//   code back sees the replacement.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image_loader.h"

namespace steerwell::sim {

struct ServiceStub {
    uint32_t address = 0;  // the stub's first instruction
    uint32_t gate = 0;     // 0xF0 or 0xF1
    uint32_t number = 0;   // the service number it loads into r1
    std::optional<uint32_t> guard_literal;  // ldr form: address of the word it loads into r3
    uint32_t guard_immediate = 0;           // mov or mvn form: the value it moves into r3
    uint32_t trap_word = 0;                 // the swi as the image has it
};

constexpr uint32_t kStubWords = 6;
constexpr uint32_t kStubBytes = 4 * kStubWords;
constexpr uint32_t kStubTrapOffset = 16;                // the swi: the fifth word
constexpr uint32_t kStubTrapReplacement = 0xE1A0000Cu;  // mov r0, r12

// The stub whose six words these are, at address; nullopt when they are none.
std::optional<ServiceStub> match_stub(uint32_t address, std::span<const uint32_t, kStubWords> words);

// Every stub sequence in [base, base + bytes.size()), whatever reaches it.
std::vector<ServiceStub> find_service_stubs(uint32_t base, std::span<const uint8_t> bytes);

enum class StubSource {
    None,     // no stub found
    Symbols,  // the ELF's OSAPI_ symbols
    Code,     // sequences in executable segments that a branch reaches
};
const char *to_string(StubSource source);

struct ImageStubs {
    StubSource source = StubSource::None;
    std::vector<ServiceStub> stubs;  // sorted by address
};

// The image's stubs by the rules of the NOTES.
ImageStubs find_image_stubs(const ProgramImage &image);

}  // namespace steerwell::sim
