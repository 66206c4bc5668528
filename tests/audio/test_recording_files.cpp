// Recordings from the microphone ring's model fed with a known signal, read back by soxi and by
// Python's wave module, and played back through the audio unit's model.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio_files.h"

using namespace audio_files;
namespace fs = std::filesystem;

namespace {

// 16-bit little-endian samples of a sawtooth: sample k is (k * 37) % 20000 - 10000.
uint8_t signal_byte(size_t i) {
    int16_t s = int16_t(int((i / 2) * 37 % 20000) - 10000);
    return uint8_t(uint16_t(s) >> (i % 2 ? 8 : 0));
}

Bytes signal(size_t bytes) {
    Bytes out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = signal_byte(i);
    return out;
}

class RecordingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        reset_audio_state();
        Log_Handle = -1;
        bench.mic.set_source([this](uint8_t *dst, size_t n) {
            for (size_t i = 0; i < n; ++i) dst[i] = signal_byte(fed++);
        });
    }

    // Records for ms milliseconds of virtual time from time 0, polling every 16 ms.
    void record(const std::string &name, uint64_t ms) {
        ASSERT_TRUE(StartAudioRecording(name.c_str()));
        for (uint64_t t = 0; t < ms; t += 16) {
            bench.advance(16000000);
            EXPECT_TRUE(WriteAudioData());
        }
        StopAudioRecording();
    }

    void expect_read_back(const std::string &file, uint32_t data_bytes) {
        const std::string samples = std::to_string(data_bytes / 2);
        EXPECT_EQ(soxi("-t", file), "wav");
        EXPECT_EQ(soxi("-c", file), "1");
        EXPECT_EQ(soxi("-r", file), "8000");
        EXPECT_EQ(soxi("-b", file), "16");
        EXPECT_EQ(soxi("-s", file), samples);
        PyWave w = python_wave(file);
        EXPECT_EQ(w.params, "1 2 8000 " + samples + " NONE");
        EXPECT_TRUE(w.frames == signal(data_bytes)) << "the samples differ from the ring's signal";
    }

    audio_bench::Bench bench{test_card()};
    size_t fed = 0;
};

TEST_F(RecordingFiles, OneSecondReadsBackAsTheRingsSignal) {
    record("A:\\Rec.wav", 1000);
    std::string file = bench.host_path("A:\\Rec.wav");
    uint32_t data = Wave.DataLen;
    EXPECT_EQ(data % 1024, 0u);
    EXPECT_GE(data, 14u * 1024);  // 16,000 bytes written; the last block may still be open
    EXPECT_EQ(fs::file_size(file), 44u + data);
    expect_read_back(file, data);
}

TEST_F(RecordingFiles, StoppedAtOnceIsA44ByteFile) {
    record("A:\\Rec.wav", 0);
    std::string file = bench.host_path("A:\\Rec.wav");
    EXPECT_EQ(fs::file_size(file), 44u);
    expect_read_back(file, 0);
}

// Through the App API the header counts 299 blocks and 980 bytes however long the recording ran;
// the card file holds every block after them.
TEST_F(RecordingFiles, TwentySecondsCountAtMost307156DataBytes) {
    record("A:\\Long.wav", 20000);
    std::string file = bench.host_path("A:\\Long.wav");
    EXPECT_EQ(Wave.DataLen, 307156u);
    EXPECT_GT(fs::file_size(file), 44u + 307156u);
    EXPECT_EQ((fs::file_size(file) - 44) % 1024, 0u);
    expect_read_back(file, 307156);
}

// With no card file, the recording lives in Wave_Buffer and plays back under its name.
TEST_F(RecordingFiles, RecordingWithoutACardFilePlaysBackFromRam) {
    bench.fail_create("A:\\Lost.wav");
    record("A:\\Lost.wav", 600);
    EXPECT_FALSE(fs::exists(bench.host_path("A:\\Lost.wav")));
    uint32_t data = Wave.DataLen;
    ASSERT_GT(data, 0u);

    ASSERT_TRUE(StartAudioPlayback("A:\\Lost.wav"));
    EXPECT_EQ(bench.log_lines().back(), "  Using Buffer");
    EXPECT_EQ(bench.apu.divider(), 93u);
    play_to_end(bench);
    EXPECT_TRUE(bench.played == expected_play(signal(data)));
}

}  // namespace
