// The played sound as audio-out.wav: bytes from the audio unit model written at the unit's rate
// and channel count, read back by soxi and by Python's wave module.
#include <gtest/gtest.h>

#include <cstring>

#include "apu_driver.h"
#include "apu_model.h"
#include "audio_output.h"
#include "model_files.h"

using steerwell::sim::ApuModel;
using steerwell::sim::AudioOutput;
namespace fs = std::filesystem;
namespace mf = model_files;

namespace {

using apu_driver::A;

// A unit playing `memory` as its double buffer, and the output fed from its sink.
struct Playing {
    explicit Playing(const fs::path &out_file) : out(out_file) {
        apu_driver::back_with(apu, memory);
        auto to_file = out.sink_for(apu);
        apu.set_sink([this, to_file](const uint8_t *b, size_t n) {
            played.insert(played.end(), b, b + n);
            to_file(b, n);
        });
    }
    // The driver's set-up for one run of the whole buffer in two equal halves.
    void start(uint32_t divider_field, bool mono) {
        const uint32_t half = uint32_t(memory.size() / 2);
        apu_driver::start(apu, divider_field, mono, half, half);
    }
    void play_both_halves_and_stop() {
        apu.advance(apu.ns_to_half_end());
        apu.advance(apu.ns_to_half_end());
        apu.write32(A(HW_APU_APUCON), 0);
        apu.advance(1'000'000'000);  // nothing more reaches the file
    }
    ApuModel apu;
    AudioOutput out;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> played;
};

std::string soxi(const std::string &flag, const fs::path &file) { return mf::run_ok({"soxi", flag, file.string()}); }

// Python's view: "channels sampwidth framerate nframes", and the frames in a side file.
std::string py_wave(const fs::path &file, const fs::path &frames) {
    return mf::py("import sys, wave\n"
                  "with wave.open(sys.argv[1], 'rb') as w:\n"
                  "    data = w.readframes(w.getnframes())\n"
                  "    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                  "open(sys.argv[2], 'wb').write(data)\n",
                  {file.string(), frames.string()});
}

}  // namespace

TEST(AudioOutput, SoxMadeSoundPlayedByTheUnitReadsBackByteForByte) {
    const fs::path dir = mf::scratch();
    mf::run_ok({"sox", "-R", "-D", "-n", "-r", "8000", "-b", "16", "-c", "1", (dir / "tone.wav").string(), "synth",
                "0.512", "sine", "300", "gain", "-3"});
    py_wave(dir / "tone.wav", dir / "tone.frames");
    const auto tone = mf::read_bytes(dir / "tone.frames");
    ASSERT_EQ(tone.size(), 8192u);

    Playing p(dir / AudioOutput::kFileName);
    p.memory = tone;
    p.start(92, true);  // N = 93 at 192 MHz: 8064.5 Hz
    p.play_both_halves_and_stop();
    p.out.close();
    ASSERT_EQ(p.played, tone);

    const fs::path wav = dir / "audio-out.wav";
    EXPECT_EQ(p.out.files(), std::vector<fs::path>{wav});
    EXPECT_EQ(soxi("-r", wav), "8065");
    EXPECT_EQ(soxi("-c", wav), "1");
    EXPECT_EQ(soxi("-b", wav), "16");
    EXPECT_EQ(soxi("-s", wav), "4096");
    EXPECT_EQ(py_wave(wav, dir / "out.frames"), "1 2 8065 4096\n");
    EXPECT_EQ(mf::read_bytes(dir / "out.frames"), tone);
    EXPECT_EQ(fs::file_size(wav), 44u + 8192u);
}

TEST(AudioOutput, ARateOrChannelChangeGoesOnInANewFile) {
    const fs::path dir = mf::scratch();
    Playing p(dir / "audio-out.wav");
    p.memory.resize(4000);
    for (size_t i = 0; i < p.memory.size(); ++i) p.memory[i] = uint8_t(i * 7);
    p.start(92, true);
    p.play_both_halves_and_stop();
    p.start(33, false);  // N = 34: 22058.8 Hz, two channels
    p.play_both_halves_and_stop();
    p.out.close();
    ASSERT_EQ(p.out.files().size(), 2u);
    EXPECT_EQ(p.out.files()[1], dir / "audio-out-2.wav");
    EXPECT_EQ(py_wave(dir / "audio-out.wav", dir / "a.frames"), "1 2 8065 2000\n");
    EXPECT_EQ(py_wave(dir / "audio-out-2.wav", dir / "b.frames"), "2 2 22059 1000\n");
    EXPECT_EQ(mf::read_bytes(dir / "a.frames"), p.memory);
    EXPECT_EQ(mf::read_bytes(dir / "b.frames"), p.memory);
    EXPECT_EQ(p.out.bytes_written(), 8000u);
}

TEST(AudioOutput, NothingPlayedLeavesNoFileAndOddDataIsPadded) {
    const fs::path dir = mf::scratch();
    {
        AudioOutput out(dir / "silent.wav");
        out.close();
        out.close();
    }
    EXPECT_FALSE(fs::exists(dir / "silent.wav"));

    {
        AudioOutput out(dir / "odd.wav");
        const uint8_t bytes[5] = {1, 2, 3, 4, 5};
        out.write(bytes, 5, 8000, 1);
    }  // closed by the destructor
    const auto file = mf::read_bytes(dir / "odd.wav");
    ASSERT_EQ(file.size(), 44u + 6u);
    EXPECT_EQ(file[4] | file[5] << 8, 36 + 6);   // RIFF size counts the pad byte
    EXPECT_EQ(file[40] | file[41] << 8, 5);      // the data chunk does not
    EXPECT_EQ(file.back(), 0);
    EXPECT_EQ(py_wave(dir / "odd.wav", dir / "odd.frames"), "1 2 8000 2\n");
}

TEST(AudioOutput, AnUnwritableFileIsReported) {
    AudioOutput out(mf::scratch() / "no" / "such" / "audio-out.wav");
    const uint8_t b[2] = {};
    EXPECT_THROW(out.write(b, 2, 8000, 1), steerwell::sim::AudioOutputError);
}
