// Scenarios: what happens to the virtual robot, step by step, in virtual time (YAML, yaml-cpp).
//
// NOTES
// - A scenario is a list of steps run in order; time passes only in wait steps (and wait_for), so
//   every other step acts at the instant the previous one ended. Settings at the top: name,
//   duration (the run's virtual-time limit), seed (every random choice), radio (ack_delay and the
//   faults), keys (held from the start).
// - Steps, one key each (see docs/simulator.md for the full list):
//     wait: 20ms                 hold: 64 | [64, 4]        release: 64 | all
//     button: down | up          press: 50ms (down, wait, up)
//     wait_for: {frames_shown: 4, timeout: 1s}
//     expect: {motors: {open, left, right, control}, lamp: on|off, lamp_control, led: on|off,
//              log: "a line", log_absent: "a line", log_lines: N, screen: golden.png, frames_shown: N, frames_refused: N}
//     picture: name              fault: {frame_loss, ack_loss, corrupt, corrupt_kind,
//                                        transfer_failure, card: missing|full|ok}
//   Any other key is an extension step (camera and audio models register theirs with the runner);
//   a step nobody handles is a scenario error, never silently skipped.
// - Times are a number with a unit: ns, us, ms, s (a bare number is seconds). Errors name the
//   file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace steerwell::sim {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Frame corruption the radio can inject; each breaks one check of the remote control.
enum class CorruptKind { Random, Magic, Length, Truncate, Trailer, Checksum };
const char *to_string(CorruptKind kind);
std::optional<CorruptKind> corrupt_kind_from(const std::string &name);

struct RadioFaults {
    double frame_loss = 0;        // share of transmissions that never arrive
    double ack_loss = 0;          // share of accepted transmissions whose acknowledgement is lost
    double corrupt = 0;           // share of transmissions corrupted on the way
    CorruptKind corrupt_kind = CorruptKind::Random;
    double transfer_failure = 0;  // share of file transfers that fail
};

struct MotorExpectation {
    std::optional<bool> open;
    std::optional<int32_t> left, right;
    std::optional<uint32_t> control;
};

struct Expectation {
    std::optional<MotorExpectation> motors;
    std::optional<bool> lamp, lamp_control, led;
    std::vector<std::string> log;  // each must be a whole line of Test/Vexla.log
    std::vector<std::string> log_absent;  // none may be
    std::optional<uint64_t> log_lines;
    std::optional<std::filesystem::path> screen;  // golden PNG, relative to the scenario's folder
    std::optional<uint64_t> frames_shown, frames_refused;
};

struct ScenarioStep {
    enum class Kind { Wait, Hold, Release, Button, Press, WaitFor, Expect, Picture, Fault, Extension };
    Kind kind = Kind::Wait;
    int line = 0;             // 1-based line in the file
    uint64_t duration_ns = 0; // wait, press; wait_for's timeout
    uint32_t keys = 0;        // hold, release (release all: 0xFFFFFFFF)
    bool down = false;        // button
    Expectation expect;       // expect; wait_for's condition
    std::string name;         // picture; the extension's key
    std::optional<RadioFaults> radio;  // fault: the radio's settings after the step
    std::optional<std::string> card;   // fault: missing, full, ok
    YAML::Node node;          // the step's value, for extension steps
};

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
};

// "20ms", "1.5s", "200us", 3 -> nanoseconds; nullopt when it is not a time.
std::optional<uint64_t> parse_duration(const std::string &text);

Scenario parse_scenario_file(const std::filesystem::path &path);
Scenario parse_scenario_text(const std::string &text, const std::filesystem::path &folder = ".");

}  // namespace steerwell::sim
