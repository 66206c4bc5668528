#include "virtual_clock.h"

namespace steerwell::sim {

uint64_t VirtualClock::now_ns() const {
    // 128-bit product: a long run at a fast clock would overflow instructions * 1e9 in 64 bits.
    const unsigned __int128 instruction_ns =
        static_cast<unsigned __int128>(instructions_) * 1'000'000'000u / core_clock_hz_;
    return static_cast<uint64_t>(instruction_ns) + extra_ns_;
}

}  // namespace steerwell::sim
