/*
 * Does the clock's slower conversions: instruction count to time in 128 bits, and a time back to
 * the instruction count that reaches it.
 */
#include "virtual_clock.h"

namespace steerwell::sim {

uint64_t VirtualClock::slow_now_ns() const {
    // 128-bit product: a long run at a fast clock would overflow instructions * 1e9 in 64 bits.
    const unsigned __int128 instruction_ns =
        static_cast<unsigned __int128>(instructions_) * 1'000'000'000u / core_clock_hz_;
    return static_cast<uint64_t>(instruction_ns) + extra_ns_;
}

uint64_t VirtualClock::instructions_at(uint64_t time_ns) const {
    if (time_ns <= extra_ns_) return instructions_;
    if (ns_per_instruction_) {
        // Rounds up so that the time is really reached: 95 ns at 10 ns per instruction gives 10
        // instructions, where 9 would stop at 90 ns.
        const uint64_t count = (time_ns - extra_ns_ + ns_per_instruction_ - 1) / ns_per_instruction_;
        return count > instructions_ ? count : instructions_;
    }
    const unsigned __int128 n =
        (static_cast<unsigned __int128>(time_ns - extra_ns_) * core_clock_hz_ + 999'999'999u) / 1'000'000'000u;
    const uint64_t count = n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
    return count > instructions_ ? count : instructions_;
}

}  // namespace steerwell::sim
