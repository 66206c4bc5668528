// One served run of the virtual robot: the SimulationRun paced to real time, the page's input
// applied to it, its state and pictures for the page, and the recording of what was done. No
// network here (web_server.h); the serve loop (serve_command.cpp) joins the two.
//
// NOTES
// - Pacing: virtual time follows the wall clock times the speed, from an anchor set at the start,
//   at resume and at a speed change. The run advances in slices of at most kSlice_ns, and input
//   is applied only between slices (so the recording can name the instant). When the machine
//   cannot keep up, the anchor moves: the run goes slower than asked, it never races to catch up
//   (state "behind").
// - step advances one slice while paused (pausing first if it was running).
// - Pictures are made by the batch run's own code: the remote's are the OUT/remote/frame-NNNN.png
//   files the radio writes after every shown frame (the screen over the camera picture); the
//   camera's is the frame as the frame callback left it (overlay blended in), saved by
//   save_frame_png to OUT/serve/camera.png. The page shows these bytes as they are.
// - Camera sources: 0 the test scene, then each --pictures path: a folder of PNG pictures, or one
//   PNG picture (copied into OUT/serve/still-N/, so the camera's folder rule applies).
// - The card: OUT/card is emptied at the start and at every restart (unless --card names one),
//   so a recording replays onto the same card it was made on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_input.h"
#include "session_recording.h"
#include "sim_run.h"

namespace steerwell::sim {

struct ServeOptions {
    RunOptions run;                                // its scenario stays empty
    double speed = 1;
    bool start_paused = false;
    std::vector<std::filesystem::path> pictures;  // camera sources after the test scene
    std::filesystem::path record;                 // empty: no recording
};

class LiveSession {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint64_t kSlice_ns = 16'666'667;  // one page frame at 60 per second
    static constexpr size_t kLogTail = 12;

    // Throws what SimulationRun throws, and PictureError for a bad --pictures source.
    explicit LiveSession(ServeOptions options);
    ~LiveSession();

    // Advances the run to the time the wall clock asks for; false once the run has ended.
    bool tick(Clock::time_point now = Clock::now());
    // Applies one checked input (the caller decides who may send it); what it did, for the console
    // when it did nothing.
    std::string apply(const PageInput &in, Clock::time_point now = Clock::now());
    // Releases every key and the button (the controlling page went away).
    void release_all();

    bool ended() const { return ended_; }
    unsigned camera_sources() const { return static_cast<unsigned>(sources_.size()); }
    std::vector<std::string> camera_source_names() const;
    nlohmann::json state();
    struct Picture {
        uint64_t number;  // the remote's shown-frame count, or the camera frame's number
        std::vector<uint8_t> png;
    };
    // The newest picture when it changed since the last call, else nothing.
    std::optional<Picture> new_remote_picture();
    std::optional<Picture> new_camera_picture();
    // Writes the recording (when asked for); the path, or empty.
    std::filesystem::path finish();
    SimulationRun &run() { return *run_; }

private:
    void start_run();
    void anchor(Clock::time_point now);
    void set_keys(uint32_t keys);

    ServeOptions options_;
    std::vector<std::filesystem::path> sources_;  // the camera folders; [0] empty: the test scene
    std::unique_ptr<SimulationRun> run_;
    std::unique_ptr<SessionRecording> recording_;
    unsigned source_ = 0;
    uint32_t keys_ = 0;
    bool button_ = false;
    bool paused_ = false;
    bool behind_ = false;
    bool ended_ = false;
    double speed_ = 1;
    Clock::time_point wall_anchor_;
    uint64_t virtual_anchor_ = 0;
    size_t remote_sent_ = 0;
    uint64_t camera_sent_ = 0;
    unsigned restarts_ = 0;
};

}  // namespace steerwell::sim
