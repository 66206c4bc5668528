// What a person did in a served session, written as a scenario that `steerwell-sim run` replays:
// key holds and releases, the push button and camera sources at their virtual times, and an expect
// of the state where the session ended.
//
// NOTES
// - The server applies input only between slices of the run, at the instant the run paused
//   (SimulationRun::now_ns()). Each step is written at exactly that instant: a wait of the
//   difference in nanoseconds, then the step. The engines pause at the first point at or after a
//   deadline, the same point whichever way the deadline is reached, so the replay acts at the
//   same instants and reaches the same final state.
// - A camera switch to a folder of pictures becomes camera_pictures with its absolute path; the
//   switch back to the test scene has no scenario step: the recording says so in a comment and
//   the replay keeps the pictures (inexact() tells).
// - A restart of the session starts a new recording (the file holds the last run).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace steerwell::sim {

struct RecordedEnd {
    bool motors_open = false;
    int32_t left = 0, right = 0;
    uint32_t control = 0;
    bool lamp = false, led = false;
    uint64_t log_lines = 0, frames_shown = 0, frames_refused = 0;
};

class SessionRecording {
public:
    // run_arguments: what to give `steerwell-sim run` besides the scenario (the image, or --native
    // APP.so, and the engine), for the file's heading comment.
    SessionRecording(std::string name, std::string run_arguments)
        : name_(std::move(name)), image_(std::move(run_arguments)) {}

    // The held key bits changed from before to after at time_ns.
    void keys(uint32_t before, uint32_t after, uint64_t time_ns);
    void button(bool down, uint64_t time_ns);
    // folder empty: the test scene.
    void camera(const std::filesystem::path &folder, uint64_t time_ns);

    bool inexact() const { return inexact_; }
    // The scenario: the steps so far, a wait up to end_ns and the expectation of the end.
    std::string scenario_text(const RecordedEnd &end, uint64_t end_ns) const;

private:
    void at(uint64_t time_ns, std::string step);

    std::string name_, image_;
    std::vector<std::string> steps_;
    uint64_t last_ns_ = 0;
    bool inexact_ = false;
};

}  // namespace steerwell::sim
