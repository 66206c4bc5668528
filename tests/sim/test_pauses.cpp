// A run paused and resumed at hundreds of random points ends exactly as the same run without
// pauses: trace, summary (but the wall-clock figures), card, pictures and sound, byte for byte.
// A pause is a horizon of fast-forward, so the two skip differently: the traces are compared
// with their repeat records expanded, the summaries without the fast-forward figures.
// The points fall anywhere: inside service stubs' blocks, frame callbacks and sound transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "scenario.h"
#include "sim_run.h"
#include "trace_expand.h"

using namespace steerwell::sim;
namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under the folder by its relative name, with its bytes.
std::map<std::string, std::string> files_under(const fs::path &folder) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = file_text(e.path());
    }
    return out;
}

struct Ended {
    int status;
    std::map<std::string, std::string> files;  // the output folder, summary.json without speed
    std::string summary;
};

Ended run_once(const fs::path &image, bool native, const fs::path &scenario, const fs::path &card, const fs::path &out,
               uint64_t pause_seed) {
    fs::remove_all(out);
    fs::create_directories(out / "card" / "Test");
    if (!card.empty()) fs::copy(card, out / "card", fs::copy_options::recursive);
    RunOptions options;
    options.image = image;
    options.native = native;
    options.out = out / "run";
    options.card = out / "card";
    options.scenario = parse_scenario_file(scenario);
    options.pause_seed = pause_seed;
    Ended e;
    {
        SimulationRun run(options);
        e.status = run.run();
    }
    // Paths name the output folder, which differs between the runs.
    const auto without_folder = [&](std::string text) {
        for (size_t at; (at = text.find(out.string())) != std::string::npos;) text.replace(at, out.string().size(), "OUT");
        return text;
    };
    nlohmann::json summary = nlohmann::json::parse(file_text(options.out / "summary.json"));
    summary.erase("speed");
    summary.erase("fast_forward");
    e.summary = without_folder(summary.dump(2));
    expand_trace(options.out / "trace.jsonl", out / "expanded.jsonl");
    fs::rename(out / "expanded.jsonl", options.out / "trace.jsonl");
    e.files = files_under(out);
    e.files.erase("run/summary.json");
    e.files["run/trace.jsonl"] = without_folder(e.files["run/trace.jsonl"]);
    return e;
}

void expect_same_with_pauses(const fs::path &image, bool native, const fs::path &scenario, const fs::path &card,
                             const std::string &name) {
    const fs::path base = fs::path(SIM_TEST_WORK_DIR) / ("pauses_" + name);
    const Ended straight = run_once(image, native, scenario, card, base / "straight", 0);
    for (uint64_t seed : {1, 2}) {
        SCOPED_TRACE(seed);
        const Ended paused = run_once(image, native, scenario, card, base / ("seed" + std::to_string(seed)), seed);
        EXPECT_EQ(paused.status, straight.status);
        EXPECT_EQ(paused.summary, straight.summary);
        ASSERT_EQ(paused.files.size(), straight.files.size());
        for (const auto &[file, bytes] : straight.files) {
            const auto it = paused.files.find(file);
            ASSERT_NE(it, paused.files.end()) << file;
            EXPECT_TRUE(it->second == bytes) << file << " differs";
        }
    }
}

TEST(Pauses, TheDemoEndsAsWithoutThem) {
    const fs::path demo = fs::path(STEERWELL_SOURCE_DIR) / "scenarios/demo.yaml";
    expect_same_with_pauses(fs::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf", false, demo, {}, "demo");
    expect_same_with_pauses(REMAPPED_CONTROLS_NATIVE, true, demo, {}, "demo_native");
}

TEST(Pauses, CameraCallbacksSoundAndCardEndAsWithoutThem) {
    const fs::path scenario = fs::path(STEERWELL_SOURCE_DIR) / "scenarios/overlay_audio.yaml";
    const fs::path card = fs::path(STEERWELL_SOURCE_DIR) / "examples/overlay_audio/card";
    expect_same_with_pauses(fs::path(STEERWELL_ARM_BUILD_DIR) / "examples/overlay_audio.elf", false, scenario, card,
                            "overlay_audio");
    expect_same_with_pauses(OVERLAY_AUDIO_NATIVE, true, scenario, card, "overlay_audio_native");
}

}  // namespace
