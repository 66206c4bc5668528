/*
 * Converts the camera's schedule from clock time to instruction counts, so an engine knows where
 * to stop the guest, and keeps the account of each frame callback. begin() stores the frame
 * number, start and latest end that next_stop(), timeout_message() and finish() then rely on, so
 * each callback needs begin() before finish(). The statistics and the overrun streak carry over
 * from one callback to the next.
 */
#include "frame_callbacks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "text_format.h"

namespace steerwell::sim {

uint64_t FrameCallbacks::due_at() const {
    if (!limits_.deliver || model_.video_callback() == 0) return UINT64_MAX;
    return model_.clock().instructions_at(model_.camera().next_due_ns());
}

bool FrameCallbacks::due_now() const {
    return limits_.deliver && model_.video_callback() != 0 && model_.camera().frame_due(model_.clock().now_ns());
}

// Both clamps guard edge cases: a rate of 0 divides by 1, and the result is at least 1. A 90 MHz
// clock at 30 frames per second gives 3,000,000.
uint64_t FrameCallbacks::period_instructions() const {
    return std::max<uint64_t>(1, model_.clock().core_clock_hz() / std::max(1u, model_.camera().rate()));
}

FrameCallbacks::Stop FrameCallbacks::next_stop(uint64_t deadline_ns, uint64_t max_time_ns) const {
    // The time limit waits for the callback's return too, not just deadlines.
    if (running_) return {end_by_, false};
    const uint64_t limit_ns = max_time_ns ? max_time_ns : UINT64_MAX;
    const uint64_t t = std::min(limit_ns, deadline_ns);
    const uint64_t at = t == UINT64_MAX ? UINT64_MAX : model_.clock().instructions_at(t);
    return {std::min(at, due_at()), limit_ns <= deadline_ns};
}

const Frame &FrameCallbacks::begin(uint64_t instructions) {
    model_.advance_devices();
    Camera &camera = model_.camera();
    const Frame &frame = camera.next_frame(model_.clock().now_ns());
    frame_ = camera.last_frame_number();
    running_ = true;
    start_ = instructions;
    // A limit_periods of 0 counts as 1. Starting at 5,000,000 with a period of 3,000,000 and 4
    // periods, the end is 17,000,000.
    end_by_ = instructions + period_instructions() * std::max(1u, limits_.limit_periods);
    return frame;
}

std::string FrameCallbacks::timeout_message(uint64_t instructions) const {
    return "the frame callback at " + hex32(model_.video_callback()) + " has not returned after " +
           std::to_string(instructions - start_) + " instructions (frame " + std::to_string(frame_) + ")";
}

std::string FrameCallbacks::finish(uint64_t n, const uint8_t *shown) {
    running_ = false;
    end_by_ = UINT64_MAX;
    model_.set_shown_frame(shown, frame_);

    FrameStats &st = stats_;
    // Tested before delivered is incremented, so the first callback sets the minimum outright.
    st.instructions_min = st.delivered ? std::min(st.instructions_min, n) : n;
    st.instructions_max = std::max(st.instructions_max, n);
    ++st.delivered;
    st.instructions_total += n;
    st.instructions_last = n;
    if (model_.tracing()) {
        model_.emit(model_.event("frame")
                        .add("number", static_cast<int64_t>(frame_))
                        .add("instructions", static_cast<int64_t>(n))
                        .add("skipped", static_cast<int64_t>(model_.camera().frames_skipped())));
    }
    const uint64_t period = period_instructions();
    // Exactly one period is still on time, and one such callback clears the streak.
    if (n <= period) {
        overruns_in_a_row_ = 0;
        return "";
    }
    ++st.overruns;
    ++overruns_in_a_row_;
    model_.emit(model_.event("frame_overrun")
                    .add("number", static_cast<int64_t>(frame_))
                    .add("instructions", static_cast<int64_t>(n))
                    .add("period_instructions", static_cast<int64_t>(period)));
    // With max_overruns at 30, the 31st overrun in a row returns the message.
    if (overruns_in_a_row_ <= limits_.max_overruns) return "";
    return std::to_string(overruns_in_a_row_) + " frame callbacks in a row ran past their period (the last " +
           std::to_string(n) + " instructions, the period " + std::to_string(period) + ")";
}

}  // namespace steerwell::sim
