// One run of the virtual robot: an image, the model, the remote control, an optional scenario,
// and the outputs in one folder. The CLI and the benchmarks are thin front ends over this.
//
// NOTES
// - Outputs in OUT: card/ (the card folder unless --card names another; Test/Vexla.log is the
//   log), trace.jsonl, remote/frame-NNNN.png after every frame the remote shows, pictures/ of
//   picture steps, screens/ of screen expectations (with -diff.png on a mismatch), summary.json.
// - Exit statuses: 0 pass (or OSAPI_Exit without a scenario), 1 an expectation failed, 2 usage
//   or set-up error (also a host error), 3 guest fault, 4 time or instruction limit before the
//   scenario's steps were done (without a scenario: reached). A guest fault outranks a failed
//   expectation, a failed expectation outranks a limit.
// - Extension steps (camera, audio) are handlers registered by key; a step with no handler fails
//   the scenario with a message, it is never skipped.
// - Camera and sound steps, registered by every run (files relative to the scenario's folder):
//     camera_rate: 30                        frames per second from now on
//     camera_pictures: folder                the camera shows the folder's PNG pictures
//     camera_picture: name                   OUT/pictures/camera-NAME.png: the frame as the
//                                            callback left it
//     expect_camera: {golden: f.png, region: [x, y, w, h]}   that region of the last frame equals
//                                            the golden picture's (whole frame without region;
//                                            --rebaseline writes the golden picture)
//     expect_frames: {min: N, max: M}        frame callbacks that returned so far
//     record_from: file.wav | silence        what the microphone hears from now on
//     expect_audio: {file: ref.wav, tail: 100ms}  the played bytes are the reference's data chunk
//                                            and at most tail of sound after it (default none);
//                   {duration: 0.6s, tolerance: 10ms}   or the played sound lasts that long
//   The played sound goes to OUT/audio-out.wav (only when something plays).
// - Engines: the emulator runs the ARM image (RunOptions.image); with RunOptions.native the image
//   is an app built for the host as a shared object, run by the native engine (native_engine.h)
//   against the same model, scenarios and outputs. Natively there are no instructions:
//   max_instructions, guard_word and check_alignment do not apply, and the frame statistics count
//   callbacks only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "native_engine.h"
#include "radio_bridge.h"
#include "remote_control.h"
#include "robot_model.h"
#include "scenario.h"
#include "trace_writer.h"

namespace steerwell::sim {

enum ExitStatus : int {
    kExitPass = 0,
    kExitExpectationFailed = 1,
    kExitUsage = 2,
    kExitGuestFault = 3,
    kExitLimit = 4,
};

struct RunOptions {
    std::filesystem::path image;          // the ARM image, or with native the app's shared object
    bool native = false;                  // run image with the native engine
    std::filesystem::path out = "out/run";
    std::filesystem::path card;  // empty: OUT/card
    std::optional<Scenario> scenario;
    std::optional<uint64_t> duration_ns;  // overrides the scenario's
    std::optional<uint64_t> seed;         // overrides the scenario's; default 1
    uint64_t max_instructions = 0;        // 0: no instruction limit of its own (10^12); emulator only
    uint32_t guard_word = STEERWELL_GUARD_WORD;  // emulator only
    uint32_t keys = 0;                    // held from the start (the scenario's keys are added)
    bool rebaseline = false;              // screen expectations write their golden picture
    bool check_alignment = true;          // emulator only
    bool remote_pictures = true;
    uint64_t trace_service_limit = 200'000;
    std::filesystem::path coverage;       // lcov tracefile of the guest's lines (guest_recording.h)
    std::filesystem::path profile;        // instruction profile, and PROFILE.folded
};

class SimulationRun;
class GuestRecording;
// Returns an empty string when the step passed, else what failed.
using StepHandler = std::function<std::string(const ScenarioStep &, SimulationRun &)>;

class SimulationRun {
public:
    // Throws ImageError, EngineError, NativeEngineError, ScenarioError or std::runtime_error when it
    // cannot be set up.
    explicit SimulationRun(RunOptions options);
    ~SimulationRun();

    void add_step_kind(const std::string &key, StepHandler handler) { extensions_[key] = std::move(handler); }
    // Runs to the end; returns the exit status and fills summary().
    int run();

    // Advances virtual time to time_ns; false when the run ended first (exit, fault, limit).
    bool advance_to(uint64_t time_ns);
    uint64_t now_ns() const { return model_->clock().now_ns(); }

    RobotModel &model() { return *model_; }
    RobotEngine &engine() { return *engine_; }
    RemoteControl &remote() { return *remote_; }
    RadioBridge &radio() { return *bridge_; }
    const RunResult &result() const { return result_; }
    const std::vector<std::string> &failures() const { return failures_; }
    const std::filesystem::path &out() const { return options_.out; }
    const std::filesystem::path &card_folder() const { return card_dir_; }
    // The log file's lines (without "\r\n"); empty when there is none.
    std::vector<std::string> log_lines();
    std::string summary_text() const { return summary_text_; }
    double wall_seconds() const { return wall_s_; }

private:
    std::string check(const Expectation &e, int line);
    void step(const ScenarioStep &st);
    void write_summary(int status);

    RunOptions options_;
    std::filesystem::path card_dir_;
    std::unique_ptr<JsonLinesTrace> trace_;
    std::unique_ptr<RobotModel> model_;
    std::unique_ptr<RemoteControl> remote_;
    std::unique_ptr<RadioBridge> bridge_;
    std::unique_ptr<RobotEngine> engine_;
    std::unique_ptr<GuestRecording> recording_;  // --coverage, --profile
    std::map<std::string, StepHandler> extensions_;
    RunResult result_;
    bool ended_ = false;
    bool steps_done_ = false;
    std::vector<std::string> failures_;
    std::vector<std::filesystem::path> pictures_;
    void install_camera_and_sound();
    std::vector<uint8_t> played_;  // what the audio unit played, for expect_audio (first 64 MiB)
    std::string summary_text_;
    double wall_s_ = 0;
};

}  // namespace steerwell::sim
