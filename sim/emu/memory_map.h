// The robot's memory as the firmware hands it to an image.
#pragma once

#include <cstdint>

namespace steerwell::sim {

constexpr uint32_t kRamBase = 0x200000;   // load address and entry of every image
constexpr uint32_t kRamEnd = 0x800000;    // first address past RAM
constexpr uint32_t kStackTop = 0x7ffffc;  // initial sp, full-descending

}  // namespace steerwell::sim
