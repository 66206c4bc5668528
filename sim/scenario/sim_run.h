// One run of the virtual robot: an image, the model, the remote control, an optional scenario,
// and the outputs in one folder. The CLI and the benchmarks are thin front ends over this.
//
// NOTES
// - Outputs in OUT: card/ (the run's card: a copy of RunOptions.card, or an empty card with a
//   Test folder; Test/Vexla.log is the log), trace.jsonl, remote/frame-NNNN.png after every frame
//   the remote shows, pictures/ of picture steps, screens/ of screen expectations (with -diff.png
//   on a mismatch), audio-out.wav, summary.json. A run never reads an earlier run's results: it
//   first deletes every one of these that an earlier run left in OUT (kRunOutputs). A card/ in a
//   folder that holds no earlier run's summary or trace is not deleted: the run refuses the
//   folder instead, as it may be the user's.
// - card_in_place runs on RunOptions.card itself, which then keeps what the app writes.
// - How a run ended is one Outcome: the report, --quiet, the trace's stop event and summary.json
//   all use its name, and the exit status comes from it (outcome_exit_status). A guest fault
//   outranks a failed expectation, a failed expectation outranks a limit.
// - Steps come from scenario_steps.def; their values were checked when the scenario was read.
//   Once the app has ended (exit, fault, limit), waits return at once and expectations, also a
//   wait_for still pending, are checked against the final state.
// - interrupt(signal) (async-signal-safe) stops the run at the next safe point: between two slices
//   of at most kSliceNs of virtual time, or between steps. The outputs are written as for any other
//   end, with the outcome "interrupted".
// - Log lines lost because the log could not be created (a card without a Test folder) are
//   counted by the card; the report and summary.json give the count and the reason, and every log
//   expectation fails with it, unless the loss came while a fault step had the card missing or
//   full (what that scenario asked for).
// - Engines: an ARM engine runs the ARM image (RunOptions.image): the JIT by default, the Unicorn
//   engine with arm_engine = Unicorn (arm_engines.h); with RunOptions.native the image
//   is an app built for the host as a shared object, run by the native engine (native_engine.h)
//   against the same model, scenarios and outputs. Natively there are no instructions:
//   max_instructions, guard_word and check_alignment do not apply, and the frame statistics count
//   callbacks only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arm_engines.h"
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
    kExitInterrupted = 130,  // 128 + SIGINT; SIGTERM gives 128 + 15
};

// How a run ended; one name for the report, --quiet, the trace and summary.json.
enum class Outcome {
    Passed,             // the scenario's steps done, every expectation met (0)
    Exited,             // without a scenario: the app called OSAPI_Exit (0)
    ExpectationFailed,  // (1)
    HostError,          // the engine itself failed (2)
    GuestFault,         // (3)
    TimeLimit,          // the virtual-time limit came first (4)
    InstructionLimit,   // the instruction limit came first (4)
    Interrupted,        // SIGINT or SIGTERM (128 + the signal)
};
const char *to_string(Outcome outcome);
// The exit status of an outcome; signal: the one that interrupted the run.
int outcome_exit_status(Outcome outcome, int signal);

// The files and folders a run writes in OUT, deleted at its start when an earlier run left them.
inline constexpr const char *kRunOutputs[] = {"trace.jsonl", "summary.json", "audio-out.wav", "card",
                                              "remote", "pictures", "screens"};

struct RunOptions {
    std::filesystem::path image;          // the ARM image, or with native the app's shared object
    bool native = false;                  // run image with the native engine
    ArmEngineKind arm_engine = ArmEngineKind::Jit;  // which engine runs an ARM image
    std::filesystem::path out = "out/run";
    std::filesystem::path card;           // copied to OUT/card; empty: an empty card
    bool card_in_place = false;           // run on card itself (it must exist)
    std::optional<Scenario> scenario;
    std::optional<uint64_t> duration_ns;  // overrides the scenario's
    std::optional<uint64_t> seed;         // overrides the scenario's; default 1
    uint64_t max_instructions = 0;        // 0: no instruction limit of its own (10^12); emulator only
    uint32_t guard_word = STEERWELL_GUARD_WORD;  // emulator only
    uint32_t keys = 0;                    // held from the start (the scenario's keys are added)
    bool rebaseline = false;              // screen expectations write their golden picture
    bool check_alignment = true;          // emulator only
    bool fast_forward = true;             // ARM engines: skip proven waiting loops exactly; false: --exact
    bool answer_stubs = true;             // the Unicorn engine's stub fast path (service_stubs.h)
    bool remote_pictures = true;
    uint64_t trace_service_limit = 200'000;
    std::filesystem::path coverage;       // lcov tracefile of the guest's lines (guest_recording.h)
    std::filesystem::path profile;        // instruction profile, and PROFILE.folded
    std::string gdb;                      // "PORT" or "HOST:PORT": wait there for the debugger (debug_session.h)
    bool raw = false;                     // the image is a raw binary whatever its name (image_loader.h)
    uint64_t pause_seed = 0;  // tests: the engine paused and resumed at random points (seeded); 0: never
};

class GuestRecording;
namespace gdb {
class DebugSession;
}

class SimulationRun {
public:
    static constexpr uint64_t kSliceNs = 100'000'000;  // virtual time between checks for interrupt

    // Throws ImageError, EngineError, NativeEngineError, ScenarioError or std::runtime_error when it
    // cannot be set up.
    explicit SimulationRun(RunOptions options);
    ~SimulationRun();

    // Runs to the end; returns the exit status and fills summary().
    int run();
    // Asks every run of this process to stop at its next safe point (from a signal handler too).
    static void interrupt(int signal) noexcept;
    static void clear_interrupt() noexcept;

    // Advances virtual time to time_ns; false when the run ended first (exit, fault, limit,
    // interrupt).
    bool advance_to(uint64_t time_ns);
    uint64_t now_ns() const { return model_->clock().now_ns(); }
    bool ended() const { return ended_; }

    RobotModel &model() { return *model_; }
    RobotEngine &engine() { return *engine_; }
    RemoteControl &remote() { return *remote_; }
    RadioBridge &radio() { return *bridge_; }
    const RunOptions &options() const { return options_; }
    const Scenario &scenario() const { return *options_.scenario; }
    const RunResult &result() const { return result_; }
    Outcome outcome() const { return outcome_; }
    const std::vector<std::string> &failures() const { return failures_; }
    const std::filesystem::path &out() const { return options_.out; }
    const std::filesystem::path &card_folder() const { return card_dir_; }
    // The log file's lines (without "\r\n"); empty when there is none.
    std::vector<std::string> log_lines();
    // What failed of e now ("" when it holds); screens are written for line.
    std::string check(const Expectation &e, uint32_t line);
    // Lines the log lost because it could not be created, and why (count 0: none lost).
    Card::FailedCreates log_lines_lost() const;
    // For the card steps: a fault step took the card away or filled it (true), or put it back.
    void set_card_fault(bool injected);
    // A picture the run wrote, for the summary.
    void add_picture(const std::filesystem::path &path) { pictures_.push_back(path); }
    // What the audio unit played so far (its first 64 MiB).
    const std::vector<uint8_t> &played() const { return played_; }
    // The report: how the run ended, the app's state, the counts and every failure.
    std::string report() const { return report_; }
    double wall_seconds() const { return wall_s_; }

private:
    void prepare_out();
    void prepare_card();
    void set_up_trace();
    void set_up_model();
    void set_up_radio();
    void set_up_engine(std::optional<ProgramImage> image);  // image: the ARM image, read already
    void set_up_sound_output();
    void set_up_recording();
    void run_steps();
    void finish_run();
    Outcome decide_outcome() const;
    void trace_stop(int status);
    void write_summary(int status);
    void write_report(int status);

    RunOptions options_;
    std::filesystem::path card_dir_;
    std::unique_ptr<JsonLinesTrace> trace_;
    std::unique_ptr<RobotModel> model_;
    std::unique_ptr<RemoteControl> remote_;
    std::unique_ptr<RadioBridge> bridge_;
    std::unique_ptr<RobotEngine> engine_;
    std::unique_ptr<GuestRecording> recording_;  // --coverage, --profile
    gdb::DebugSession *debug_ = nullptr;         // engine_ itself with --gdb
    const RobotEngine *engine_core() const;      // the engine itself, also under a debugger
    RunResult result_;
    Outcome outcome_ = Outcome::Passed;
    int interrupted_by_ = 0;  // the signal that stopped the run, 0: none
    uint64_t pause_state_ = 0;
    uint64_t next_slice_ns();  // kSliceNs, or with pause_seed a random one
    bool ended_ = false;
    std::vector<std::string> failures_;
    std::vector<std::filesystem::path> pictures_;
    std::vector<uint8_t> played_;
    uint64_t lost_while_injected_ = 0;         // log lines lost while a fault step had the card away
    std::optional<uint64_t> injected_since_;   // the lost count when the card fault began
    std::string report_;
    double wall_s_ = 0;
};

}  // namespace steerwell::sim
