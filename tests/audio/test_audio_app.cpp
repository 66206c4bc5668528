// An application's own loop as the audio engine's clock: the runtime's lifecycle runs an app that
// plays a file, then records, against the device models; its Sleep moves virtual time on.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio_files.h"
#include "host/osapi_host.h"

using namespace audio_files;
namespace fs = std::filesystem;

namespace {

int phase = 0;
int record_polls = 0;
bool played_started = false;
bool recording_started = false;

}  // namespace

extern "C" {

void Start(void) {
    phase = 0;
    record_polls = 0;
    played_started = StartAudioPlayback("A:\\tone8k.wav");
}

// One pass of the app's loop: 10 ms of sleep, then feed whatever runs.
bool Run(void) {
    Sleep(10000);
    if (phase == 0) {
        if (IsAudioPlaying()) return true;
        phase = 1;
        recording_started = StartAudioRecording("A:\\Voice.wav");
        return true;
    }
    WriteAudioData();
    return ++record_polls < 100;  // one second
}

void End(void) { StopAudioRecording(); }

}  // extern "C"

namespace {

TEST(AudioApp, PlaysThenRecordsThroughItsOwnLoop) {
    reset_audio_state();
    audio_bench::Bench bench(test_card());
    fs::copy_file(input("tone8k.wav"), bench.host_path("A:\\tone8k.wav"));
    EXPECT_EQ(steerwell_main(), 0);
    EXPECT_TRUE(played_started);
    EXPECT_TRUE(recording_started);

    Bytes want = expected_play(python_wave(input("tone8k.wav")).frames);
    ASSERT_GE(bench.played.size(), want.size());
    EXPECT_TRUE(Bytes(bench.played.begin(), bench.played.begin() + want.size()) == want);
    EXPECT_FALSE(bench.apu.running());

    std::string voice = bench.host_path("A:\\Voice.wav");
    EXPECT_EQ(soxi("-r", voice), "8000");
    EXPECT_EQ(soxi("-s", voice), std::to_string(Wave.DataLen / 2));
    EXPECT_GE(Wave.DataLen, 14u * 1024);
    auto log = bench.log_lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "PLAYBACK TIME");
    EXPECT_EQ(log[1], "  File Opened A:\\tone8k.wav");
}

}  // namespace
