// The two ARM engines in lockstep: every scenario, every example image and the fault programs run
// on the JIT and on the reference (Unicorn, its stub fast path and its fast-forward off so both
// answer every call at its swi), and their outputs are compared. Where nothing asynchronous happens the traces are
// identical call for call (service, arguments, answers, instruction counts, virtual times, device
// events); where camera frames interrupt the app or it polls a hardware register, the two take
// different paths (jit_engine.h) and only what the run produced is compared: the outcome, the
// log, the card and the remote's pictures. The table says which and why.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "arm_engines.h"
#include "scenario.h"
#include "sim_run.h"

namespace fs = std::filesystem;
using namespace steerwell::sim;

namespace {

const fs::path kSource = STEERWELL_SOURCE_DIR;
const fs::path kArm = STEERWELL_ARM_BUILD_DIR;
const fs::path kOut = LOCKSTEP_OUT_DIR;

struct Case {
    std::string name;
    fs::path image;
    fs::path scenario = {};  // empty: the image alone, until it exits or max_instructions
    fs::path card = {};      // the card the run copies first; empty: an empty card
    const char *why = nullptr;  // why the traces may differ; nullptr: identical call for call
    std::set<std::string> differing_files = {};  // card files that depend on the path taken
    uint64_t max_instructions = 0;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The trace without its last event, the stop: where a run that did not end by itself stopped (the
// pc, the count) is the first block boundary after its end on each engine; the stop's outcome and
// fault are compared from the result.
std::string without_stop(const std::string &trace) {
    const size_t at = trace.rfind("{\"t_ns\"");
    return at != std::string::npos && trace.find("\"kind\":\"stop\"", at) != std::string::npos ? trace.substr(0, at) : trace;
}

// Every file below a folder, by relative path.
std::map<std::string, std::string> files_below(const fs::path &dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path());
    }
    return out;
}

struct Outcome {
    int status = 0;
    RunResult result;
    std::string trace;
    std::vector<std::string> log;
    std::map<std::string, std::string> card, remote, pictures;
};

Outcome run_case(const Case &c, ArmEngineKind kind) {
    RunOptions o;
    o.image = c.image;
    o.arm_engine = kind;
    o.answer_stubs = false;
    o.fast_forward = false;  // the reference skips proven waiting loops as one traced record
    o.out = kOut / c.name;  // the same folder for both: paths in the trace name it
    fs::remove_all(o.out);
    o.card = c.card;  // the run works on a copy in OUT/card
    if (!c.scenario.empty()) o.scenario = parse_scenario_file(c.scenario);
    o.max_instructions = c.max_instructions;
    if (c.scenario.empty() && !o.max_instructions) o.max_instructions = 200'000'000;
    SimulationRun run(o);
    Outcome out;
    out.status = run.run();
    out.result = run.result();
    out.log = run.log_lines();
    out.trace = without_stop(read_file(o.out / "trace.jsonl"));
    out.card = files_below(run.card_folder());
    out.remote = files_below(o.out / "remote");
    out.pictures = files_below(o.out / "pictures");
    return out;
}

// The first line where two traces part, for the failure message.
std::string first_difference(const std::string &a, const std::string &b) {
    size_t line = 1, start = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            return "line " + std::to_string(line) + ":\n  jit:     " + a.substr(start, a.find('\n', start) - start) +
                   "\n  unicorn: " + b.substr(start, b.find('\n', start) - start);
        }
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    return "one trace is a prefix of the other (" + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           " bytes)";
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const fs::path shipped = kArm / "RemappedControls/Steerwell.elf";
    std::vector<fs::path> scenarios = {kSource / "scenarios/demo.yaml"};
    for (const auto &e : fs::directory_iterator(kSource / "scenarios/tests")) {
        if (e.path().extension() == ".yaml") scenarios.push_back(e.path());
    }
    std::sort(scenarios.begin(), scenarios.end());
    for (const fs::path &s : scenarios) out.push_back({s.stem().string(), shipped, s});

    const char *overlay_why =
        "camera frames interrupt the app at block boundaries, and the JIT's blocks are not the reference's; the "
        "recording's length follows the capture ring's position word, which the app polls";
    out.push_back({"overlay_audio", kArm / "examples/overlay_audio.elf", kSource / "scenarios/overlay_audio.yaml",
                   kSource / "examples/overlay_audio/card", overlay_why, {"Sound/rec.wav", "Test/Vexla.log"}});
    for (const char *image : {"first_app.elf", "first_app.bin"}) {
        out.push_back({fs::path(image).stem().string() + (fs::path(image).extension() == ".bin" ? "_bin" : ""),
                       kArm / "examples" / image});
    }
    out.push_back({"overlay_audio_bin", kArm / "examples/overlay_audio.bin", {}, {}, overlay_why,
                   {"Sound/rec.wav", "Test/Vexla.log"}, 300'000'000});

    // The fault programs: each ends in its fault (or, for the frame programs, an overrun or a limit).
    for (const fs::path &dir : {fs::path(SIM_PROGRAM_DIR), fs::path(CAMERA_PROGRAM_DIR)}) {
        std::vector<fs::path> programs;
        for (const auto &e : fs::directory_iterator(dir)) {
            // The instruction-class programs (arm_*, thumb_*) have a table test of their own, with
            // the reference's departures from an ARMv4T core (test_instruction_classes.cpp).
            const std::string stem = e.path().stem().string();
            if (stem.rfind("arm_", 0) == 0 || stem.rfind("thumb_", 0) == 0) continue;
            // The waiting loops (ff_*) only end with a scenario's key: the fast-forward exactness
            // test runs them on both engines with their scenarios (tests/scenarios).
            if (stem.rfind("ff_", 0) == 0) continue;
            if (e.path().extension() == ".elf") programs.push_back(e.path());
        }
        std::sort(programs.begin(), programs.end());
        for (const fs::path &p : programs) {
            Case c{"program_" + p.stem().string(), p};
            c.max_instructions = 5'000'000;
            if (p.stem().string().rfind("unaligned_", 0) == 0) {
                c.why = "the reference carries out an unaligned access (a register read as the aligned reads around it) and "
                        "runs the rest of its block before it stops; the JIT stops at the access";
            }
            if (p.stem() == "v4t_ok") c.why = "Thumb code: the reference counts a Thumb block as its bytes / 4, the JIT each instruction";
            if (p.stem().string().rfind("frames_", 0) == 0) {
                c.why = "camera frames interrupt the program at block boundaries, which differ between the engines";
            }
            out.push_back(c);
        }
    }
    return out;
}

class Lockstep : public ::testing::TestWithParam<Case> {};

TEST_P(Lockstep, BothEnginesProduceTheSame) {
    const Case &c = GetParam();
    const Outcome jit = run_case(c, ArmEngineKind::Jit);
    const Outcome ref = run_case(c, ArmEngineKind::Unicorn);

    EXPECT_EQ(jit.status, ref.status);
    EXPECT_EQ(jit.result.reason, ref.result.reason) << format_report(jit.result) << format_report(ref.result);
    EXPECT_EQ(jit.result.fault, ref.result.fault);
    if (ref.result.reason == StopReason::GuestFault) {
        EXPECT_EQ(jit.result.pc, ref.result.pc) << format_report(jit.result) << format_report(ref.result);
        EXPECT_EQ(jit.result.fault_address, ref.result.fault_address);
        EXPECT_EQ(jit.result.message, ref.result.message);
    }
    EXPECT_EQ(jit.remote, ref.remote) << "the remote's pictures differ";
    EXPECT_EQ(jit.pictures, ref.pictures) << "the scenario's pictures differ";
    std::map<std::string, std::string> jit_card = jit.card, ref_card = ref.card;
    for (const std::string &f : c.differing_files) {
        EXPECT_EQ(jit_card.count(f), ref_card.count(f)) << f;
        jit_card.erase(f);
        ref_card.erase(f);
    }
    EXPECT_EQ(jit_card, ref_card) << "the card differs";
    if (!c.differing_files.count("Test/Vexla.log")) {
        EXPECT_EQ(jit.log, ref.log);
    }
    if (c.why) return;
    if (ref.result.reason == StopReason::InstructionLimit) {
        // The JIT stops a block after the limit, so it may make one call more: the reference's
        // trace is where the JIT's starts.
        EXPECT_LE(jit.result.service_calls - ref.result.service_calls, 1u);
        const std::string &shorter = jit.trace.size() < ref.trace.size() ? jit.trace : ref.trace;
        const std::string &longer = jit.trace.size() < ref.trace.size() ? ref.trace : jit.trace;
        EXPECT_TRUE(longer.compare(0, shorter.size(), shorter) == 0) << first_difference(jit.trace, ref.trace);
        return;
    }
    EXPECT_EQ(jit.result.service_calls, ref.result.service_calls);
    EXPECT_TRUE(jit.trace == ref.trace) << first_difference(jit.trace, ref.trace);
}

INSTANTIATE_TEST_SUITE_P(Runs, Lockstep, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

// The shipped app under a second of random key changes, call for call: the first million service
// calls (their arguments, answers, instruction counts and times) are the same on both engines.
TEST(Lockstep, AMillionCallsOfRandomKeysAreTheSame) {
    std::mt19937 random(17);
    std::string text = "name: random_keys\nsteps:\n  - wait_for: {frames_shown: 4, timeout: 500ms}\n";
    for (int i = 0; i < 80; ++i) {
        const int key = std::vector<int>{4, 16, 32, 64, 128}[random() % 5];
        text += "  - hold: " + std::to_string(key) + "\n  - wait: " + std::to_string(5 + random() % 30) +
                "ms\n  - release: " + std::to_string(key) + "\n";
    }
    static constexpr size_t kCalls = 1'000'000;
    auto run = [&](ArmEngineKind kind) {
        RunOptions o;
        o.image = kArm / "RemappedControls/Steerwell.elf";
        o.arm_engine = kind;
        o.answer_stubs = false;
        o.fast_forward = false;
        o.remote_pictures = false;
        o.trace_service_limit = 0;
        o.out = kOut / (std::string("random_keys-") + to_string(kind));
        o.scenario = parse_scenario_text(text);
        SimulationRun sim(o);
        std::vector<ServiceCall> calls;
        calls.reserve(kCalls);
        sim.engine().set_call_observer([&calls](const ServiceCall &c) {
            if (calls.size() < kCalls) calls.push_back(c);
        });
        sim.run();
        return calls;
    };
    const std::vector<ServiceCall> jit = run(ArmEngineKind::Jit);
    const std::vector<ServiceCall> ref = run(ArmEngineKind::Unicorn);
    ASSERT_EQ(jit.size(), kCalls);
    ASSERT_EQ(ref.size(), kCalls);
    for (size_t i = 0; i < kCalls; ++i) {
        const ServiceCall &a = jit[i], &b = ref[i];
        const bool same = a.gate == b.gate && a.number == b.number && a.args == b.args && a.guard == b.guard &&
                          a.instructions == b.instructions && a.time_ns == b.time_ns && a.result == b.result;
        ASSERT_TRUE(same) << "call " << i << ":\n  jit:     " << format_call(a) << "\n  unicorn: " << format_call(b);
    }
}

}  // namespace
