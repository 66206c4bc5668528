// What the microphone hears: the source of the capture ring's bytes, taken from a WAV file named
// in a scenario or silence.
//
// NOTES
// - The ring holds 16-bit mono PCM at 8000 samples per second (16,000 bytes per second). A file
//   that already is exactly that (a PCM "fmt " chunk with 1 channel, 8000 Hz, 16 bits) is taken
//   byte for byte from its data chunk. Anything else sox can read is converted by running
//   `sox -R -D -V1 FILE -t raw -e signed-integer -b 16 -c 1 -r 8000 -L -` (repeatable, no dither:
//   the same input always gives the same bytes; channels are mixed to one), as an argument
//   vector without a shell, the file given by its absolute path so no name reads as an option.
// - The sound is read whole when it is chosen, at most kMaxBytes (about 70 minutes), so a bad
//   file is reported before the run starts: AudioInputError with the file and sox's own words.
// - After the end of the sound the ring gets silence (zeros), or the sound again with loop on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "mic_ring.h"

namespace steerwell::sim {

struct AudioInputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AudioInput {
public:
    static constexpr size_t kMaxBytes = size_t(64) << 20;

    void use_silence();
    void use_file(const std::filesystem::path &file);
    void set_loop(bool loop) { loop_ = loop; }
    void set_sox_program(std::string program) { sox_ = std::move(program); }

    // The next n bytes of sound.
    void fill(uint8_t *dst, size_t n);
    // A ring source reading from this object, which must outlive it.
    MicRing::Source source() {
        return [this](uint8_t *dst, size_t n) { fill(dst, n); };
    }

    const std::vector<uint8_t> &sound() const { return pcm_; }  // the whole sound, as the ring gets it
    bool converted() const { return converted_; }  // sox was needed
    uint64_t bytes_delivered() const { return delivered_; }
    bool finished() const { return !loop_ && pos_ >= pcm_.size(); }

private:
    std::vector<uint8_t> pcm_;
    size_t pos_ = 0;
    uint64_t delivered_ = 0;
    bool loop_ = false;
    bool converted_ = false;
    std::string sox_ = "sox";
};

// The data chunk of a WAV file that is 16-bit mono PCM at 8000 Hz; false (out untouched) for any
// other file.
bool read_ring_format_wav(const std::vector<uint8_t> &file, std::vector<uint8_t> &out);

}  // namespace steerwell::sim
