// Scenarios: what happens to the virtual robot, step by step, in virtual time (YAML).
//
// NOTES
// - A scenario is a list of steps run in order; time passes only in wait steps (and wait_for), so
//   every other step acts at the instant the previous one ended. Settings at the top: name,
//   description, duration (the run's virtual-time limit), seed (every random choice), radio
//   (ack_delay and the faults), keys (held from the start).
// - Every step is a row of scenario_steps.def: its name, what its value is, how it is read and how
//   it is run. docs/simulator.md has the table; a test keeps the two the same.
// - Everything is checked when the file is read, before anything runs: an unknown step (with the
//   nearest known name), a value of the wrong type or out of range (with the range), a missing
//   value, an input file (camera pictures, a WAV file) that is not there. A ScenarioError names
//   the file, the line and the column.
// - The file is read as a stream of YAML events and each step kept in 24 bytes (ScenarioStep),
//   with what does not fit in side tables of the Scenario; a file of millions of steps is read in
//   a few seconds and a fraction of its size in memory for each step of wait, hold or release.
// - Times are a number with a unit: ns, us, ms, s (a bare number is seconds).
// - Long values in messages are cut (shown_value): a 50 MB log line is not echoed whole.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "radio_faults.h"

namespace steerwell::sim {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class StepKind : uint8_t {
#define SCENARIO_STEP(name, argument, read, run) name,
#include "scenario_steps.def"
#undef SCENARIO_STEP
};

struct StepInfo {
    StepKind kind;
    const char *name;
    const char *argument;  // as the docs' table of steps shows it
};
// Every step, in the order of scenario_steps.def.
std::span<const StepInfo> step_registry();
const StepInfo &step_info(StepKind kind);

struct MotorExpectation {
    std::optional<bool> open;
    std::optional<int32_t> left, right;
    std::optional<uint32_t> control;
};

struct Expectation {
    std::optional<MotorExpectation> motors;
    std::optional<bool> lamp, lamp_control, led;
    std::vector<std::string> log;         // each must be a whole line of Test/Vexla.log
    std::vector<std::string> log_absent;  // none may be
    std::optional<uint64_t> log_lines;
    std::optional<std::filesystem::path> screen;  // golden PNG, relative to the scenario's folder
    std::optional<uint64_t> frames_shown, frames_refused;
    bool looks_at_log() const { return !log.empty() || !log_absent.empty() || log_lines; }
};

enum class CardFault : uint8_t { Missing, Full, Ok };
const char *to_string(CardFault fault);

struct FaultStep {
    RadioFaults radio;                 // the radio's settings after the step (unnamed faults 0)
    std::optional<CardFault> card;
};

struct CameraCheck {
    std::filesystem::path golden;
    std::array<int, 4> region;  // x, y, width, height within the 160 x 120 frame
};

struct AudioCheck {
    std::optional<std::filesystem::path> file;  // the played bytes are its data chunk ...
    uint64_t tail_ns = 0;                       // ... and at most this much sound after it
    uint64_t duration_ns = 0;                   // without file: the played sound lasts this long
    uint64_t tolerance_ns = 10'000'000;
};

// One step in 24 bytes. value holds what fits in 64 bits (a time, key bits, down or up, a rate);
// index names the entry of the Scenario's side table for the step's kind (see each field there).
struct ScenarioStep {
    uint64_t value = 0;
    uint32_t line = 0, column = 0;  // 1-based place of the step in its file
    uint32_t index = 0;
    StepKind kind = StepKind::wait;
    const char *name() const { return step_info(kind).name; }
};
static_assert(sizeof(ScenarioStep) <= 24);

struct Scenario {
    std::string name;
    std::filesystem::path file;  // empty for a scenario given as text
    std::filesystem::path folder;
    std::optional<uint64_t> duration_ns;
    std::optional<uint64_t> seed;
    uint64_t ack_delay_ns = 200'000;
    RadioFaults faults;
    uint32_t keys = 0;
    std::vector<ScenarioStep> steps;
    // Side tables, by step kind: expect and wait_for (value: the timeout) index expectations;
    // picture, camera_picture, camera_pictures and record_from index texts (a picture name, a
    // folder or file, "" for silence); fault faults; expect_camera camera_checks; expect_frames
    // frame_ranges; expect_audio audio_checks.
    std::vector<Expectation> expectations;
    std::vector<std::string> texts;
    std::vector<FaultStep> fault_steps;
    std::vector<CameraCheck> camera_checks;
    std::vector<std::pair<uint64_t, uint64_t>> frame_ranges;  // min, max
    std::vector<AudioCheck> audio_checks;
};

// "20ms", "1.5s", "200us", 3 -> nanoseconds; nullopt when it is not a time.
std::optional<uint64_t> parse_duration(const std::string &text);

// A value for a message: as it stands when short, else its start and its length.
std::string shown_value(std::string_view value);

Scenario parse_scenario_file(const std::filesystem::path &path);
Scenario parse_scenario_text(const std::string &text, const std::filesystem::path &folder = ".");

}  // namespace steerwell::sim
