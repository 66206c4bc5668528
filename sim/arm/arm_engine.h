// What every engine of the ARM image offers besides RobotEngine: its configuration, loading an
// image, and a look at the CPU and guest memory for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "guest_memory.h"
#include "image_loader.h"
#include "memory_map.h"
#include "osapi_guard.h"
#include "loop_skipper.h"
#include "robot_engine.h"
#include "robot_model.h"
#include "service_stubs.h"

namespace steerwell::sim {

struct EngineConfig {
    uint64_t max_instructions = 1'000'000'000;
    uint64_t max_time_ns = 0;  // virtual-time limit of the run; 0: none
    uint32_t guard_word = STEERWELL_GUARD_WORD;
    bool check_alignment = true;
    size_t recent_calls = 8;  // kept for the report
    bool deliver_frames = true;           // camera frames to an attached callback (frame_callbacks.h)
    uint32_t callback_limit_periods = 4;  // a callback still running after this many periods: fault
    uint32_t max_frame_overruns = 30;     // overruns in a row that end the run
    bool answer_stubs = true;             // the runtime's stubs answered at their entry (service_stubs.h)
    bool fast_forward = true;             // skip proven waiting loops exactly (loop_skipper.h)
};

// What an engine does to be fast that could change an answer if it went wrong, so a run can say
// which of it was in effect (summary.json and the end report).
struct EngineSpeedups {
    bool stub_fast_path = false;          // service stubs answered at their entry (service_stubs.h)
    StubSource stub_source = StubSource::None;
    size_t stubs = 0;                     // stubs recognised when the image was loaded
    size_t stubs_written_over = 0;        // ... and forgotten since, because something wrote over them
    bool store_path_replacement = false;  // the emulator's store path without page locking
};

// What a fast-forward skip of an ARM engine must stay short of (loop_skipper.h).
inline LoopSkipper::Limits skip_limits(const EngineConfig &config, RobotModel &model, uint64_t deadline_ns) {
    LoopSkipper::Limits l;
    l.deadline_ns = deadline_ns;
    if (config.max_time_ns) l.time_limit_ns = config.max_time_ns;
    if (config.deliver_frames && model.video_callback()) l.frame_due_ns = model.camera().next_due_ns();
    l.max_instructions = config.max_instructions;
    return l;
}

// An engine that cannot be set up.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ArmEngine : public RobotEngine {
public:
    // Writes the image into RAM (zeroing .bss) and sets pc = entry, sp = kStackTop.
    virtual void load(const ProgramImage &image) = 0;
    // raw: a raw binary whatever its name (image_loader.h).
    void load_file(const std::filesystem::path &path, bool raw = false) { load(load_image_file(path, raw)); }

    virtual uint32_t reg(int n) = 0;  // r0..r15
    virtual GuestMemory &memory() = 0;
    virtual uint64_t instructions() const = 0;
    virtual bool in_frame_callback() const = 0;
    // The frame region as it stands (the callback's last frame, as it left it).
    virtual bool read_frame(uint8_t *out) = 0;
    virtual EngineSpeedups speedups() const { return {}; }
};

}  // namespace steerwell::sim
