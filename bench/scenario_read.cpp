// scenario_read: reading a large scenario, 3.7 million steps in a 50 MB file, as the simulator
// reads any scenario (parse_scenario_file): the wall time and the process's peak memory.
//   scenario_read [STEPS] [FILE]   (default 3700000 steps, written to a temporary file first)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scenario.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 3'700'000;
    const fs::path file = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "steerwell-scenario-read.yaml";
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    {
        // The shape of a long motion script: keys held and released, waits, now and then a check.
        std::ofstream out(file, std::ios::binary);
        out << "name: large\nduration: 100000s\nsteps:\n";
        for (long i = 0; i < steps; ++i) {
            switch (i % 8) {
            case 0: out << "  - hold: 64\n"; break;
            case 1: case 3: case 5: out << "  - wait: 1ms\n"; break;
            case 2: out << "  - release: 64\n"; break;
            case 4: out << "  - hold: 0x80\n"; break;
            case 6: out << "  - release: all\n"; break;
            case 7: out << "  - expect: {lamp: on}\n"; break;
            }
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const steerwell::sim::Scenario sc = steerwell::sim::parse_scenario_file(file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("scenario_read: %zu steps, %.1f MB file: %.2f s, peak memory %.0f MB\n", sc.steps.size(),
                fs::file_size(file) / 1e6, seconds, usage.ru_maxrss / 1024.0);
    if (argc <= 2) fs::remove(file);
    return 0;
}
