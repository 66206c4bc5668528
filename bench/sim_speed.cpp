// Speed of the virtual robot, every engine side by side: the shipped image on the demo scenario
// and with the motion keys held, and the overlay example with the camera at 30 frames a second;
// then what building an engine costs.
//   sim_speed IMAGE DEMO_YAML [SECONDS_OF_MOTION=60] [OUT=/tmp/steerwell-sim-speed] [NATIVE_APP.so]
// The ARM runs go on the JIT and on the Unicorn engine, every instruction run (--exact), and the
// motion keys once more on the Unicorn engine with its fast-forward; with NATIVE_APP.so (the
// shipped app built for the host) the demo and the motion keys once more on the native engine.
// A measurement, not a test: it prints figures and asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "arm_engines.h"
#include "scenario.h"
#include "sim_run.h"

namespace fs = std::filesystem;
using namespace steerwell::sim;

namespace {

void measure(const char *engine, const std::string &what, RunOptions options) {
    SimulationRun run(options);
    const int status = run.run();
    const RunResult &r = run.result();
    const double wall = run.wall_seconds();
    auto per_s = [wall](double n) { return wall > 0 ? n / wall / 1e6 : 0.0; };
    char instructions[32] = "-";
    if (!options.native) std::snprintf(instructions, sizeof instructions, "%.2f", per_s(static_cast<double>(r.instructions)));
    std::printf("| %s | %s | %d | %.3f | %.3f | %.2fx | %s | %.3f | %llu |\n", engine, what.c_str(), status, r.time_ns / 1e9,
                wall, wall > 0 ? r.time_ns / 1e9 / wall : 0.0, instructions, per_s(static_cast<double>(r.service_calls)),
                static_cast<unsigned long long>(run.engine().frame_stats().delivered));
    std::fflush(stdout);
}

// The overlay example with its own card, the camera at 30 frames a second, to its end.
RunOptions overlay_at_30(const fs::path &out) {
    RunOptions o;
    o.image = STEERWELL_OVERLAY_AUDIO_IMAGE;
    o.out = out;
    o.card = STEERWELL_OVERLAY_AUDIO_CARD;  // the run works on a copy in OUT/card
    o.remote_pictures = false;
    o.scenario = parse_scenario_text("name: overlay_30\nsteps:\n  - camera_rate: 30\n  - wait: 3s\n");
    return o;
}

// Mean wall time of building an engine and loading the image into it.
double startup_ms(ArmEngineKind kind, const fs::path &image) {
    constexpr int kRounds = 20;
    const ProgramImage program = load_image_file(image);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        RobotModel model;
        auto engine = make_arm_engine(kind, model);
        engine->load(program);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sim_speed IMAGE DEMO_YAML [SECONDS_OF_MOTION] [OUT] [NATIVE_APP.so]\n");
        return 2;
    }
    const std::string seconds = argc > 3 ? argv[3] : "60";
    const fs::path out = argc > 4 ? argv[4] : "/tmp/steerwell-sim-speed";
    RunOptions base;
    base.image = argv[1];
    base.remote_pictures = false;
    base.fast_forward = false;  // every instruction run: the engines' own speed (--exact)

    RunOptions demo = base;
    demo.scenario = parse_scenario_file(argv[2]);
    // The four motion keys in turn, a quarter of the time each.
    const double quarter = std::atof(seconds.c_str()) / 4;
    std::string text = "name: motion\nsteps:\n  - wait_for: {frames_shown: 4, timeout: 500ms}\n";
    for (int key : {64, 128, 32, 16}) {
        text += "  - hold: " + std::to_string(key) + "\n  - wait: " + std::to_string(quarter) + "s\n  - release: " +
                std::to_string(key) + "\n";
    }
    RunOptions motion = base;
    motion.scenario = parse_scenario_text(text);
    const std::string motion_name = "motion keys, " + seconds + " s";

    std::printf("| engine | run | status | virtual s | wall s | virtual/wall | M instructions/s | M service calls/s | frames |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ArmEngineKind kind : kArmEngineKinds) {
        const std::string name = to_string(kind);
        demo.arm_engine = motion.arm_engine = kind;
        demo.out = out / (name + "-demo");
        motion.out = out / (name + "-motion");
        measure(name.c_str(), "demo", demo);
        measure(name.c_str(), motion_name, motion);
        RunOptions overlay = overlay_at_30(out / (name + "-overlay"));
        overlay.arm_engine = kind;
        overlay.fast_forward = false;
        measure(name.c_str(), "overlay example, camera at 30/s", overlay);
    }
    // The Unicorn engine's fast-forward skips the motion loop's proven waiting.
    RunOptions skipping = motion;
    skipping.arm_engine = ArmEngineKind::Unicorn;
    skipping.fast_forward = true;
    skipping.out = out / "unicorn-motion-fast-forward";
    measure("unicorn", motion_name + ", fast-forward on", skipping);
    if (argc > 5) {
        RunOptions native_demo = demo, native_motion = motion;
        native_demo.native = native_motion.native = true;
        native_demo.image = native_motion.image = argv[5];
        native_demo.out = out / "native-demo";
        native_motion.out = out / "native-motion";
        measure("native", "demo", native_demo);
        measure("native", motion_name, native_motion);
    }

    std::printf("\n| engine | building it and loading the image |\n|---|---:|\n");
    for (const ArmEngineKind kind : kArmEngineKinds) {
        std::printf("| %s | %.1f ms |\n", to_string(kind), startup_ms(kind, argv[1]));
    }
    return 0;
}
