// The audio unit as the runtime's driver sets it up, for the model tests: its double buffer in a
// byte vector at kBase of guest memory, and the driver's writes that start a playback.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "apu_model.h"

namespace apu_driver {

constexpr uint32_t kBase = 0x00300000;  // where the double buffer lies in guest memory
constexpr uint32_t A(uint32_t offset) { return HW_APU_BASE + offset; }

// The unit reads [kBase, kBase + memory.size()) from memory, which must outlive it.
inline void back_with(steerwell::sim::ApuModel &apu, const std::vector<uint8_t> &memory) {
    apu.set_memory([&memory](uint32_t addr, uint8_t *dst, size_t n) {
        if (addr < kBase || addr - kBase + n > memory.size()) return false;
        std::memcpy(dst, memory.data() + (addr - kBase), n);
        return true;
    });
}

// The driver's set-up: rate field, mono or not, two halves, then start.
inline void start(steerwell::sim::ApuModel &apu, uint32_t field, bool mono, uint32_t half0, uint32_t half1) {
    apu.write32(HW_AUDIO_CLOCK_WORD, field);
    apu.write32(A(HW_APU_PARCON), mono ? 0x31 : 0x30);
    apu.write32(A(HW_APU_APUINT), HW_APUINT_OPEN);
    apu.write32(A(HW_APU_RAMBSAD), kBase);
    apu.write32(A(HW_APU_THAD1), kBase + half0);
    apu.write32(A(HW_APU_THAD2), kBase + half0 + half1);
    apu.write32(A(HW_APU_APUCON), HW_APUCON_RUN);
}

}  // namespace apu_driver
