// Speed of the virtual robot on the shipped image: emulated instructions per second, service calls
// per second and virtual time per wall time, for the demo scenario and for motion keys held.
//   sim_speed IMAGE DEMO_YAML [SECONDS_OF_MOTION=60] [OUT=/tmp/steerwell-sim-speed] [NATIVE_APP.so]
// With NATIVE_APP.so (the shipped app built for the host) the same two runs again on the native
// engine.
// A measurement, not a test: it prints figures and asserts nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scenario.h"
#include "sim_run.h"

using namespace steerwell::sim;

namespace {

void measure(const char *what, RunOptions options) {
    SimulationRun run(options);
    const int status = run.run();
    const RunResult &r = run.result();
    const double wall = run.wall_seconds();
    std::printf("%-28s status %d  virtual %.3f s  wall %.3f s  %.2fx real time  %.2f M instructions/s  %.3f M service calls/s\n",
                what, status, r.time_ns / 1e9, wall, wall > 0 ? r.time_ns / 1e9 / wall : 0.0,
                wall > 0 ? r.instructions / wall / 1e6 : 0.0, wall > 0 ? r.service_calls / wall / 1e6 : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sim_speed IMAGE DEMO_YAML [SECONDS_OF_MOTION] [OUT] [NATIVE_APP.so]\n");
        return 2;
    }
    const std::string seconds = argc > 3 ? argv[3] : "60";
    const std::string out = argc > 4 ? argv[4] : "/tmp/steerwell-sim-speed";
    RunOptions base;
    base.image = argv[1];
    base.remote_pictures = false;

    RunOptions demo = base;
    demo.out = out + "/demo";
    demo.scenario = parse_scenario_file(argv[2]);
    measure("demo", demo);

    // The four motion keys in turn, a quarter of the time each.
    const double quarter = std::atof(seconds.c_str()) / 4;
    std::string text = "name: motion\nsteps:\n  - wait_for: {frames_shown: 4, timeout: 500ms}\n";
    for (int key : {64, 128, 32, 16}) {
        text += "  - hold: " + std::to_string(key) + "\n  - wait: " + std::to_string(quarter) + "s\n  - release: " +
                std::to_string(key) + "\n";
    }
    RunOptions motion = base;
    motion.out = out + "/motion";
    motion.scenario = parse_scenario_text(text);
    measure(("motion keys, " + seconds + " s").c_str(), motion);
    RunOptions bare = motion;
    bare.check_alignment = false;
    bare.out = out + "/motion-noalign";
    measure("  same, no alignment hook", bare);

    if (argc > 5) {
        RunOptions native_demo = demo;
        native_demo.native = true;
        native_demo.image = argv[5];
        native_demo.out = out + "/native-demo";
        measure("native: demo", native_demo);
        RunOptions native_motion = motion;
        native_motion.native = true;
        native_motion.image = argv[5];
        native_motion.out = out + "/native-motion";
        measure(("native: motion keys, " + seconds + " s").c_str(), native_motion);
    }
    return 0;
}
