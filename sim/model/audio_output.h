// The played sound as a WAV file: takes the bytes the audio unit model hands its sink and writes
// them, as they are, into audio-out.wav at the rate and channel count the unit reports.
//
// NOTES
// - A canonical 44-byte PCM header (RIFF, "fmt " of 16 bytes, "data"), 16-bit little-endian
//   samples. The unit's real rate is a fraction (192 MHz / (256 x N): 8064.5 Hz for N = 93); the
//   header carries it rounded to the nearest hertz.
// - The file is made when the first bytes arrive, so a run that plays nothing leaves no file.
//   Bytes are written as played: a pause between two playbacks does not appear as silence, so
//   the data is byte for byte what the unit played.
// - A change of rate or channel count closes the file and goes on in a new one beside it:
//   audio-out.wav, then audio-out-2.wav, audio-out-3.wav, ... (files() lists them).
// - close() writes the sizes into the header, adds the pad byte after odd-sized data, and is
//   safe to call twice; the destructor calls it. Data past 4 GiB - 64 bytes of one file (the
//   RIFF limit, hours of sound) is dropped and counted.
// - Errors opening or writing the file throw AudioOutputError naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "apu_model.h"

namespace steerwell::sim {

struct AudioOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AudioOutput {
public:
    static constexpr const char *kFileName = "audio-out.wav";
    static constexpr uint32_t kMaxData = 0xFFFFFFFFu - 64;

    // path: the first file, usually OUT_DIR / kFileName.
    explicit AudioOutput(std::filesystem::path path) : path_(std::move(path)) {}
    ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    void write(const uint8_t *bytes, size_t n, uint32_t rate_hz, unsigned channels);
    void close();

    // A sink for the model that takes the rate and channel count from it at each call. Both
    // objects must outlive the sink.
    ApuModel::Sink sink_for(const ApuModel &apu);

    const std::vector<std::filesystem::path> &files() const { return files_; }
    uint64_t bytes_written() const { return total_; }  // over all files
    uint64_t bytes_dropped() const { return dropped_; }

private:
    void open_next(uint32_t rate_hz, unsigned channels);
    void finish_file();

    std::filesystem::path path_;
    std::vector<std::filesystem::path> files_;
    std::ofstream out_;
    uint32_t rate_ = 0;
    unsigned channels_ = 0;
    uint32_t data_ = 0;  // bytes in the open file's data chunk
    uint64_t total_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace steerwell::sim
