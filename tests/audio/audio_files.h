// Shared helpers of the audio file tests: where the inputs are, the independent readers (soxi and
// Python's wave module), and what the unit must play for a run of data bytes.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "Audio.h"
#include "audio_bench.h"
#include "audio_state.h"
#include "pxr.h"
#include "vexla.h"

namespace audio_files {

using audio_bench::Bytes;

inline std::string input(const std::string &name) { return std::string(AUDIO_INPUTS_DIR) + "/" + name; }
inline std::string work(const std::string &name) { return std::string(AUDIO_WORK_DIR) + "/" + name; }

// A card folder of the running test's own: ctest runs the tests in parallel processes.
inline std::string test_card() {
    const auto *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    for (char &c : name)
        if (c == '/') c = '_';
    return work(name);
}

inline std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One field as soxi reports it ("-r" rate, "-c" channels, "-b" bits, "-s" samples, "-t" type).
inline std::string soxi(const std::string &flag, const std::string &file) {
    return run(std::string(SOXI_PROGRAM) + " " + flag + " '" + file + "' 2>&1");
}

struct PyWave {
    std::string params;  // "channels sampwidth framerate nframes comptype"
    Bytes frames;
};

inline PyWave python_wave(const std::string &file) {
    std::filesystem::create_directories(AUDIO_WORK_DIR);
    std::string frames = work(std::to_string(getpid()) + ".frames");
    PyWave w;
    w.params = run(std::string(PYTHON_PROGRAM) + " '" + CHECK_WAV_SCRIPT + "' '" + file + "' '" + frames + "' 2>&1");
    w.frames = audio_bench::read_file(frames);
    return w;
}

// What the unit plays for these data bytes: 4096-byte halves, the last padded with zeros to at
// least 2048 bytes, and 2048 bytes of silence in half 1 after data that fitted in half 0.
inline Bytes expected_play(const Bytes &data, uint64_t *halves = nullptr) {
    Bytes out = data;
    size_t rem = data.size(), n = 1;
    for (; rem > 4096; rem -= 4096) ++n;
    if (rem < 2048) out.resize(out.size() + 2048 - rem, 0);
    if (n == 1) {
        out.resize(out.size() + 2048, 0);
        n = 2;
    }
    if (halves) *halves = n;
    return out;
}

// Polls exactly at every half's end until the playback ends (or max_polls).
inline void play_to_end(audio_bench::Bench &bench, int max_polls = 10000) {
    for (int i = 0; i < max_polls; ++i) {
        uint64_t ns = bench.apu.ns_to_half_end();
        if (ns == std::numeric_limits<uint64_t>::max()) return;
        bench.advance(ns);
        if (!IsAudioPlaying()) return;
    }
    ADD_FAILURE() << "playback did not end";
}

}  // namespace audio_files
