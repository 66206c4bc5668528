// The robot's memory as the firmware hands it to an image, and the engines' own regions above it.
#pragma once

#include <cstdint>

namespace steerwell::sim {

constexpr uint32_t kRamBase = 0x200000;   // load address and entry of every image
constexpr uint32_t kRamEnd = 0x800000;    // first address past RAM
constexpr uint32_t kStackTop = 0x7ffffc;  // initial sp, full-descending

// Above RAM, with an unmapped gap so a guest running past the end of RAM still faults.
constexpr uint32_t kFrameAddress = 0x00900000;    // the frame a frame callback gets (read/write)
constexpr uint32_t kFrameRegionSize = 0xA000;     // 38,400 bytes of frame, rounded to pages
constexpr uint32_t kCallbackReturn = 0x0090F000;  // lr of a frame callback: returning here ends it

constexpr bool in_ram(uint32_t addr, uint32_t size) {
    return addr >= kRamBase && addr <= kRamEnd && size <= kRamEnd - addr;
}

}  // namespace steerwell::sim
