// Real WAV files made by sox, played by the host runtime through the audio unit's model: the bytes
// the unit played are the file's samples followed by the padding, and it stops after the right half.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio_files.h"

using namespace audio_files;
namespace fs = std::filesystem;

namespace {

class PlaybackFiles : public ::testing::Test {
protected:
    void SetUp() override {
        reset_audio_state();
        Log_Handle = -1;
    }
    // Copies an input onto the card and returns its card path.
    std::string put(const std::string &file) {
        fs::copy_file(input(file), bench.host_path("A:\\" + file), fs::copy_options::overwrite_existing);
        return "A:\\" + file;
    }
    audio_bench::Bench bench{test_card()};
};

struct PlayCase {
    const char *file;
    uint32_t divider;
    unsigned channels;
    size_t max_data;  // what fits in Wave_Buffer after the header
};

void PrintTo(const PlayCase &c, std::ostream *os) { *os << c.file; }

class PlayableFiles : public PlaybackFiles, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayableFiles, UnitPlaysTheSamplesThenThePaddingAndStopsAfterTheRightHalf) {
    const PlayCase &c = GetParam();
    PyWave ref = python_wave(input(c.file));
    Bytes data = ref.frames;
    if (data.size() > c.max_data) data.resize(c.max_data);
    uint64_t halves = 0;
    Bytes want = expected_play(data, &halves);

    ASSERT_TRUE(StartAudioPlayback(put(c.file).c_str()));
    EXPECT_EQ(bench.apu.divider(), c.divider);
    EXPECT_EQ(bench.apu.channels(), c.channels);
    play_to_end(bench);
    EXPECT_FALSE(bench.apu.running());
    EXPECT_EQ(bench.apu.halves_finished(), halves);
    EXPECT_EQ(bench.played.size(), want.size());
    EXPECT_TRUE(bench.played == want) << "the played bytes differ from the file's samples and padding";
    EXPECT_EQ(bench.apu.memory_faults(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Audio, PlayableFiles,
                         ::testing::Values(PlayCase{"tone8k.wav", 93, 1, ~size_t(0)},
                                           PlayCase{"exact8192.wav", 93, 1, ~size_t(0)},
                                           PlayCase{"stereo22k.wav", 34, 2, ~size_t(0)},
                                           PlayCase{"u8.wav", 93, 1, ~size_t(0)},
                                           PlayCase{"fact.wav", 93, 1, ~size_t(0)},
                                           PlayCase{"empty.wav", 93, 1, ~size_t(0)},
                                           PlayCase{"short.wav", 93, 1, ~size_t(0)},
                                           PlayCase{"big.wav", 93, 1, WAVE_BUFFER_SIZE - 44}),
                         [](const auto &info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

TEST_F(PlaybackFiles, RefusedFilesLeaveTheUnitSilent) {
    for (const char *file : {"float.wav", "list.wav", "cut40.wav"}) {
        EXPECT_FALSE(StartAudioPlayback(put(file).c_str())) << file;
        bench.advance(1000000000);
        EXPECT_FALSE(bench.apu.running()) << file;
        EXPECT_EQ(bench.apu.bytes_played(), 0u) << file;
        StopAudioRecording();
    }
}

// The fact block moves the samples to offset 56: the same sound as the plain file.
TEST_F(PlaybackFiles, FactFilePlaysTheSameSoundAsThePlainOne) {
    ASSERT_TRUE(StartAudioPlayback(put("tone8k.wav").c_str()));
    play_to_end(bench);
    Bytes plain = bench.played;
    bench.played.clear();
    ASSERT_TRUE(StartAudioPlayback(put("fact.wav").c_str()));
    play_to_end(bench);
    EXPECT_TRUE(bench.played == plain);
}

// Played again under the same name, the sound comes from Wave_Buffer: the card file may be gone.
TEST_F(PlaybackFiles, ReplayComesFromRamAfterTheFileIsDeleted) {
    std::string name = put("tone8k.wav");
    ASSERT_TRUE(StartAudioPlayback(name.c_str()));
    play_to_end(bench);
    Bytes first = bench.played;
    fs::remove(bench.host_path(name));
    bench.played.clear();
    ASSERT_TRUE(StartAudioPlayback(name.c_str()));
    play_to_end(bench);
    EXPECT_TRUE(bench.played == first);
    auto log = bench.log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "  Using Buffer");
}

// An application polling every 20 ms of virtual time: the sound is the same; the unit may run on
// into the next half for up to one poll before the busy check stops it.
TEST_F(PlaybackFiles, PollingEvery20msPlaysTheSameSound) {
    Bytes want = expected_play(python_wave(input("tone8k.wav")).frames);
    ASSERT_TRUE(StartAudioPlayback(put("tone8k.wav").c_str()));
    int polls = 0;
    while (IsAudioPlaying() && polls < 1000) {
        bench.advance(20000000);
        ++polls;
    }
    EXPECT_FALSE(bench.apu.running());
    ASSERT_GE(bench.played.size(), want.size());
    EXPECT_TRUE(Bytes(bench.played.begin(), bench.played.begin() + want.size()) == want);
    EXPECT_LE(bench.played.size() - want.size(), 20u * 16130 / 1000) << "at most one poll's worth more";
}

}  // namespace
