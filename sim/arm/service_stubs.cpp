#include "service_stubs.h"

#include <cstring>

namespace steerwell::sim {
namespace {

constexpr uint32_t kPushArgsLr = 0xE92D400Fu;     // stmfd sp!, {r0-r3, lr}
constexpr uint32_t kMovR2Sp = 0xE1A0200Du;        // mov r2, sp
constexpr uint32_t kMovR1Imm = 0xE3A01000u;       // mov r1, #imm (rotation and imm8 in the low 12 bits)
constexpr uint32_t kLdrR3Pc = 0xE59F3000u;        // ldr r3, [pc, #+imm12]
constexpr uint32_t kPopAndReturn = 0xE8BD900Eu;   // ldmfd sp!, {r1-r3, r12, pc}
constexpr uint32_t kSwi = 0xEF000000u;

uint32_t word_at(std::span<const uint8_t> bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

uint32_t arm_immediate(uint32_t low12) {
    const uint32_t value = low12 & 0xFF, rotate = 2 * ((low12 >> 8) & 0xF);
    return rotate ? (value >> rotate) | (value << (32 - rotate)) : value;
}

}  // namespace

std::vector<ServiceStub> find_service_stubs(uint32_t base, std::span<const uint8_t> bytes) {
    std::vector<ServiceStub> stubs;
    // Words at addresses that are multiples of 4, whatever the base.
    size_t first = (4 - (base & 3)) & 3;
    for (size_t off = first; off + 4 * kStubWords <= bytes.size(); off += 4) {
        if (word_at(bytes, off) != kPushArgsLr || word_at(bytes, off + 4) != kMovR2Sp) continue;
        const uint32_t mov = word_at(bytes, off + 8), ldr = word_at(bytes, off + 12), swi = word_at(bytes, off + 16);
        if ((mov & 0xFFFFF000u) != kMovR1Imm || (ldr & 0xFFFFF000u) != kLdrR3Pc) continue;
        if (swi != (kSwi | 0xF0) && swi != (kSwi | 0xF1)) continue;
        if (word_at(bytes, off + 20) != kPopAndReturn) continue;
        ServiceStub s;
        s.address = base + static_cast<uint32_t>(off);
        s.gate = swi & 0xFF;
        s.number = arm_immediate(mov & 0xFFF);
        s.guard_literal = s.address + 12 + 8 + (ldr & 0xFFF);  // pc reads as the ldr's address + 8
        stubs.push_back(s);
        off += 4 * (kStubWords - 1);
    }
    return stubs;
}

}  // namespace steerwell::sim
