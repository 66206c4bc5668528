// The virtual robot's clock: nanoseconds of robot time, advanced only by what the guest does.
//
// NOTES
// - Deterministic by construction: time = executed instructions at the core clock + the cost of
//   each service call + every pause the guest asked for. Wall time never enters, so a run
//   repeats exactly.
// - The engine reports the instruction count (set_instructions); everything else adds time.
#pragma once

#include <cstdint>

namespace steerwell::sim {

class VirtualClock {
public:
    explicit VirtualClock(uint64_t core_clock_hz = 100'000'000)
        : core_clock_hz_(core_clock_hz ? core_clock_hz : 1),
          ns_per_instruction_(1'000'000'000u % core_clock_hz_ == 0 ? 1'000'000'000u / core_clock_hz_ : 0) {}

    // Instructions executed since the image was entered; never goes back.
    void set_instructions(uint64_t count) {
        if (count > instructions_) instructions_ = count;
    }
    uint64_t instructions() const { return instructions_; }
    // Time that passes without instructions: service calls, sleeps.
    void advance(uint64_t ns) { extra_ns_ += ns; }

    uint64_t now_ns() const {
        // A clock that divides a second evenly (100 MHz: 10 ns) needs no division; this is asked
        // several times on every service call.
        if (ns_per_instruction_ && instructions_ <= UINT64_MAX / ns_per_instruction_) {
            return instructions_ * ns_per_instruction_ + extra_ns_;
        }
        return slow_now_ns();
    }
    uint64_t extra_ns() const { return extra_ns_; }
    // The instruction count at which now_ns() reaches time_ns with no further service time: what an
    // engine runs up to before it pauses at that time. At most the current count when it is past.
    uint64_t instructions_at(uint64_t time_ns) const;
    uint64_t core_clock_hz() const { return core_clock_hz_; }

private:
    uint64_t slow_now_ns() const;

    uint64_t core_clock_hz_;
    uint64_t ns_per_instruction_;  // whole nanoseconds per instruction, 0 when the clock has none
    uint64_t instructions_ = 0;
    uint64_t extra_ns_ = 0;
};

}  // namespace steerwell::sim
