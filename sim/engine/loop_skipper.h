// Fast-forward as an ARM engine runs it: at every answered call of the application the engine
// hands the call over, and carries out the skip this returns. The detector and its proof are
// fast_forward.h; this puts them together with the model, the clock and the call log.
//
// NOTES
// - The engine's part: call after_call() after each answered call outside a frame callback;
//   while watching() is true, hand every guest store to RAM to note_store() before it happens,
//   spoil() on any other store and on any access to a hardware window, a sound page or the
//   capture ring, and interrupted() on a frame callback; add the instructions after_call()
//   returns to its own count. Nothing else.
// - Memory: at the end of the watched period every byte stored to must hold what it held at the
//   start (read back through the engine's GuestMemory). A period that stores to more than
//   kMaxWatchedBytes distinct bytes is not a waiting loop worth proving: it is spoiled.
// - Horizons of a skip: the engine's deadline and time limit, the next camera frame while a
//   callback is attached, the model's next device change (an acknowledgement arriving), every
//   stable-until time of the period's calls, the instruction limit, and the trace's room (the
//   trace's limit falls on an executed call).
// - Sound needs no horizon of its own: the audio unit and the microphone move on with the clock
//   at the next call or register access, to the same bytes whatever the steps; a guest that
//   reads their registers or the capture ring during the watched period is not skipped.
// - Off: when disabled, and while a call observer is installed (it would miss the skipped calls).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "call_log.h"
#include "fast_forward.h"
#include "robot_model.h"

namespace steerwell::sim {

class LoopSkipper {
public:
    // The engine's limits at the moment of a skip.
    struct Limits {
        uint64_t deadline_ns = UINT64_MAX;
        uint64_t time_limit_ns = UINT64_MAX;
        uint64_t frame_due_ns = UINT64_MAX;  // the next frame a callback gets
        uint64_t max_instructions = UINT64_MAX;
    };

    static constexpr size_t kMaxWatchedBytes = 4096;

    LoopSkipper(RobotModel &model, CallLog &calls, GuestMemory &memory, bool enabled)
        : model_(model), calls_(calls), memory_(memory), enabled_(enabled) {}

    bool watching() const { return ff_.proving(); }
    void spoil() { ff_.spoil(); }
    // A store of size bytes to address is about to happen; before points at what they hold now.
    void note_store(uint32_t address, const uint8_t *before, uint32_t size);
    // After an answered call of the application; instructions is the engine's count there.
    // read_registers() is called only when the detector needs the register file, limits() only
    // for a skip. Returns the instructions skipped (0: none); the clock, the model's counts and
    // the call log are moved on. Inline: a run that never repeats pays this on every call.
    template <typename ReadRegisters>
    uint64_t after_call(const ServiceCall &call, uint64_t instructions, ReadRegisters &&read_registers,
                        const std::function<Limits()> &limits) {
        if (!enabled_ || calls_.observed()) return 0;
        scratch_.call = call;
        if (ff_.wants_registers()) scratch_.registers = read_registers();
        scratch_.instructions = instructions;
        scratch_.extra_ns = model_.clock().extra_ns();
        scratch_.repeatable = model_.last_call_repeat().repeatable;
        scratch_.stable_until_ns = model_.last_call_repeat().stable_until_ns;
        return step(limits);
    }
    // Something the detector did not see moved the guest (a frame callback ran).
    void interrupted() {
        if (ff_.proving()) ff_.spoil();
    }

    const SkipTotals &totals() const { return totals_; }

private:
    uint64_t step(const std::function<Limits()> &limits);
    uint64_t skip(const Limits &limits);
    bool memory_as_before();

    RobotModel &model_;
    CallLog &calls_;
    GuestMemory &memory_;
    bool enabled_;
    std::unordered_map<uint32_t, uint8_t> stored_;  // during a watched period: byte -> what it held
    FastForward ff_;
    SkipTotals totals_;
    std::vector<ServiceCall> period_calls_;
    Boundary scratch_;  // the boundary being handed over, reused
};

}  // namespace steerwell::sim
