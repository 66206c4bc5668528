// What the microphone hears: WAV files in the ring's own format taken as they are, anything else
// converted to 8 kHz 16-bit mono by sox, silence after the end, and the errors a scenario can
// make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_input.h"
#include "mic_ring.h"
#include "model_files.h"

using steerwell::sim::AudioInput;
using steerwell::sim::AudioInputError;
using steerwell::sim::MicRing;
namespace fs = std::filesystem;
namespace mf = model_files;

namespace {

// Joins little-endian byte pairs into signed samples, so FF FF becomes -1. The halved size drops
// an odd last byte: 5 bytes give 2 samples.
std::vector<int16_t> samples(const std::vector<uint8_t> &pcm) {
    std::vector<int16_t> s(pcm.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
    return s;
}

// A RIFF file from chunks given as (id, body).
std::vector<uint8_t> riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &chunks) {
    // The RIFF size field stays zero in each file built here, so the cases that are taken also
    // show that the reader does not depend on it.
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto &[id, body] : chunks) {
        f.insert(f.end(), id.begin(), id.end());
        const uint32_t n = uint32_t(body.size());
        // The size goes out low byte first and counts the body alone: a body of 3 bytes writes 3,
        // 0, 0, 0 even though a pad byte follows.
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(n >> (8 * i)));
        f.insert(f.end(), body.begin(), body.end());
        // Chunks start at even offsets, so a 3-byte body takes 8 + 3 + 1 = 12 bytes in the file.
        if (n & 1) f.push_back(0);
    }
    return f;
}

// The 16-byte body of a "fmt " chunk. Channels, block size and bits are written as one byte and a
// zero, so each must stay below 256. For 1 channel, 8000 Hz and 16 bits, the block is 2 bytes and
// the byte rate 16000.
std::vector<uint8_t> fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint32_t block = channels * bits / 8, bytes = rate * block;
    return {uint8_t(tag), uint8_t(tag >> 8), uint8_t(channels), 0, uint8_t(rate), uint8_t(rate >> 8),
            uint8_t(rate >> 16), uint8_t(rate >> 24), uint8_t(bytes), uint8_t(bytes >> 8), uint8_t(bytes >> 16),
            uint8_t(bytes >> 24), uint8_t(block), 0, uint8_t(bits), 0};
}

}  // namespace

TEST(AudioInput, ConvertsASoxMade22kStereoFileTo8kMono) {
    const fs::path dir = mf::scratch();
    const fs::path file = dir / "stereo22k.wav";
    // -R keeps sox's random numbers repeatable and -D turns dithering off, so each run starts from
    // the same tone.
    mf::run_ok({"sox", "-R", "-D", "-n", "-r", "22050", "-b", "16", "-c", "2", file.string(), "synth", "0.5", "sine",
                "440", "gain", "-3"});
    // Checks the input itself: a file already at 8 kHz would leave the rate conversion untested.
    ASSERT_EQ(mf::run_ok({"soxi", "-r", file.string()}), "22050");
    AudioInput in;
    in.use_file(file);
    EXPECT_TRUE(in.converted());
    // Half a second at 16,000 bytes per second.
    const auto s = samples(in.sound());
    EXPECT_NEAR(double(s.size()), 4000.0, 2.0);
    // Still a 440 Hz tone at -3 dB: about 220 rising zero crossings and a peak near 0.708 x 32767.
    int rising = 0, peak = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        // Only a step from below zero to zero or above counts, which happens once per cycle: 440
        // Hz x 0.5 s = 220.
        rising += s[i - 1] < 0 && s[i] >= 0;
        peak = std::max(peak, std::abs(int(s[i])));
    }
    EXPECT_NEAR(rising, 220, 2);
    EXPECT_NEAR(peak, 23197, 400);

    // The ring gets those bytes in order.
    MicRing ring;
    ring.set_source(in.source());
    // A quarter second at 16,000 bytes per second takes the first half of the roughly 8000-byte
    // sound, so no silence from past its end enters the comparison.
    ring.advance(250'000'000);  // 4000 bytes
    EXPECT_EQ(std::vector<uint8_t>(ring.data(), ring.data() + 4000),
              std::vector<uint8_t>(in.sound().begin(), in.sound().begin() + 4000));
}

TEST(AudioInput, AFileInTheRingsFormatIsTakenAsItIs) {
    const fs::path dir = mf::scratch();
    const fs::path file = dir / "mono8k.wav";
    mf::run_ok({"sox", "-R", "-D", "-n", "-r", "8000", "-b", "16", "-c", "1", file.string(), "synth", "0.3", "sine",
                "1000", "gain", "-6"});
    // Python's wave module extracts the expected frames, so they do not depend on the reader under
    // test.
    mf::py("import sys, wave\n"
           "w = wave.open(sys.argv[1], 'rb')\n"
           "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n",
           {file.string(), (dir / "frames").string()});
    AudioInput in;
    in.use_file(file);
    EXPECT_FALSE(in.converted());
    EXPECT_EQ(in.sound(), mf::read_bytes(dir / "frames"));
}

TEST(AudioInput, RingFormatIsRecognisedOnlyWhenItIsExact) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
    // The sound is compared only for files that are taken; refused ones leave it empty here.
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        bool taken;
        std::vector<uint8_t> sound;
    } cases[] = {
        {"plain", riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", data}}), true, data},
        {"list before data", riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"LIST", {'a', 'b', 'c'}}, {"data", data}}), true,
         data},
        {"odd data drops half a sample", riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", {1, 2, 3}}}), true, {1, 2}},
        {"stereo", riff({{"fmt ", fmt(1, 2, 8000, 16)}, {"data", data}}), false, {}},
        {"16 kHz", riff({{"fmt ", fmt(1, 1, 16000, 16)}, {"data", data}}), false, {}},
        {"8 bits", riff({{"fmt ", fmt(1, 1, 8000, 8)}, {"data", data}}), false, {}},
        {"float", riff({{"fmt ", fmt(3, 1, 8000, 16)}, {"data", data}}), false, {}},
        {"data before fmt", riff({{"data", data}, {"fmt ", fmt(1, 1, 8000, 16)}}), false, {}},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, {}},
    };
    for (const auto &c : cases) {
        // The marker 9 shows whether a refused file left the output alone; a taken file must
        // replace it, not append to it.
        std::vector<uint8_t> out = {9};
        EXPECT_EQ(steerwell::sim::read_ring_format_wav(c.file, out), c.taken) << c.name;
        if (c.taken) EXPECT_EQ(out, c.sound) << c.name;
        else EXPECT_EQ(out, std::vector<uint8_t>{9}) << c.name;
    }
    // An odd chunk that ends the file without its pad byte: nothing after it, nothing read past it.
    auto unpadded = riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"LIST", {'a'}}});
    // Removes the pad byte riff() added. The file is now 45 bytes long, while the chunk after LIST
    // would start at 46, so a reader that skips the padded size lands past the end.
    unpadded.pop_back();
    std::vector<uint8_t> none;
    EXPECT_FALSE(steerwell::sim::read_ring_format_wav(unpadded, none));
    // A cut file keeps the samples it holds.
    auto cut = riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", data}});
    // The data chunk still claims 6 bytes, but only 4 remain.
    cut.resize(cut.size() - 2);
    std::vector<uint8_t> out;
    EXPECT_TRUE(steerwell::sim::read_ring_format_wav(cut, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(AudioInput, SilenceAfterTheEndOrTheSoundAgainWhenLooping) {
    const fs::path file = mf::scratch() / "short.wav";
    const auto bytes = riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", {1, 2, 3, 4}}});
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // use_file reads them.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    AudioInput in;
    in.use_file(file);
    uint8_t got[10];
    in.fill(got, 10);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 10), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(in.finished());
    // Taking the file again rewinds it; the fill above had already run past its end.
    in.use_file(file);
    in.set_loop(true);
    in.fill(got, 10);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 10), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2}));
    // Looping is still on, yet silence must replace the repeated sound.
    in.use_silence();
    in.fill(got, 3);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{0, 0, 0}));
    // 10 + 10 + 3: silence counts as delivered, and changing the source does not reset the count.
    EXPECT_EQ(in.bytes_delivered(), 23u);
}

TEST(AudioInput, BadSourcesAreReportedAndKeepTheOldSound) {
    const fs::path dir = mf::scratch();
    std::ofstream(dir / "words.wav") << "this is not a sound";
    // The file has to exist, so that the error comes from the conversion and not from the
    // missing-file check.
    std::ofstream(dir / "-n") << "named like an option";
    const auto good = riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", {7, 7}}});
    std::ofstream(dir / "good.wav", std::ios::binary)
        .write(reinterpret_cast<const char *>(good.data()), std::streamsize(good.size()));
    const struct {
        fs::path file;
        std::string sox;
        const char *says;
    } cases[] = {
        {dir / "missing.wav", "sox", "missing.wav: no such file"},
        {dir / "words.wav", "sox", "words.wav: not converted"},
        {dir / "-n", "sox", "not converted"},  // given by its absolute path: not sox's null file
        {dir / "words.wav", "no-such-sox-program", "cannot run no-such-sox-program"},
    };
    for (const auto &c : cases) {
        AudioInput in;
        // This file is in the ring's format and is loaded before the sox program is changed, so
        // each case starts with a known sound to keep.
        in.use_file(dir / "good.wav");
        in.set_sox_program(c.sox);
        try {
            in.use_file(c.file);
            // Reached only when use_file did not throw.
            ADD_FAILURE() << c.file << " was taken";
        } catch (const AudioInputError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // The failed call must leave the earlier sound whole, neither emptied nor partly replaced.
        EXPECT_EQ(in.sound(), (std::vector<uint8_t>{7, 7}));
    }
}
