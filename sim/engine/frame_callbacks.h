// The camera's frame callbacks as every engine delivers them: when a frame is due, the frame it
// gets, and what the end of a callback counts and traces. The engine does only the CPU's part
// (stopping the guest, calling the callback, resuming it).
//
// NOTES
// - Due: while a callback is attached (OSAPI_AttachVideoProc) and delivery is on, the next camera
//   frame falls due at due_at() (an instruction count on the model's clock). The first frame after
//   the attach is the camera's next one; frames that fell due while the guest could not be
//   interrupted collapse into the latest one due, the others count as skipped (the camera's count).
// - begin() moves the devices on to the clock's present, takes the frame and notes where the
//   callback started; finish() hands the frame as the callback left it to the model, counts it in
//   FrameStats and writes the "frame" trace event (number, instructions, skipped). The engine sets
//   the clock before both.
// - Overruns: a callback that took more instructions than one frame period writes
//   "frame_overrun" (number, instructions, period_instructions); more than max_overruns of them
//   in a row is the guest fault FrameOverrun (finish() returns its message). A callback still
//   running at end_by() (limit_periods periods after its start) is that fault too
//   (timeout_message()).
// - An engine without instructions (native) hands over 0 as every count: no overruns, no end.
#pragma once

#include <cstdint>
#include <string>

#include "camera.h"
#include "robot_engine.h"
#include "robot_model.h"

namespace steerwell::sim {

struct FrameCallbackLimits {
    bool deliver = true;             // camera frames to an attached callback
    uint32_t limit_periods = 4;      // a callback still running after this many periods: fault
    uint32_t max_overruns = 30;      // overruns in a row that end the run
};

class FrameCallbacks {
public:
    FrameCallbacks(RobotModel &model, FrameCallbackLimits limits) : model_(model), limits_(limits) {}

    // Instruction count at which the next frame is due; UINT64_MAX when none can be.
    uint64_t due_at() const;
    // A frame is due at the clock's present (for an engine that counts no instructions).
    bool due_now() const;
    uint64_t period_instructions() const;

    // Starts a callback at this instruction count; returns the frame to hand it.
    const Frame &begin(uint64_t instructions);
    bool running() const { return running_; }
    uint64_t start() const { return start_; }
    uint64_t end_by() const { return end_by_; }  // UINT64_MAX outside a callback
    uint64_t frame_number() const { return frame_; }
    // The FrameOverrun message for a callback that is still running at this count.
    std::string timeout_message(uint64_t instructions) const;
    // Ends the running callback that took n instructions and left frame shown. Returns the
    // FrameOverrun message when that was one overrun too many in a row, else "".
    std::string finish(uint64_t n, const uint8_t *shown);

    const FrameStats &stats() const { return stats_; }

    // Where an engine that counts instructions stops the guest next: the deadline or the time
    // limit (max_time_ns; 0: none), whichever comes first, or the next frame; while a callback runs,
    // only its end (deadlines wait for its return). for_limit: the stop is the time limit's.
    struct Stop {
        uint64_t at = UINT64_MAX;
        bool for_limit = false;
    };
    Stop next_stop(uint64_t deadline_ns, uint64_t max_time_ns) const;

private:
    RobotModel &model_;
    FrameCallbackLimits limits_;
    bool running_ = false;
    uint64_t start_ = 0;
    uint64_t end_by_ = UINT64_MAX;
    uint64_t frame_ = 0;
    uint32_t overruns_in_a_row_ = 0;
    FrameStats stats_;
};

}  // namespace steerwell::sim
