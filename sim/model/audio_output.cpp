/*
 * Streams PCM into WAV files whose sizes are known only at the end. Opening a file writes a header
 * with a data size of zero, write() appends samples and counts them, and finishing goes back to
 * offset 0 to write the header again with the real count. A new format in write() finishes the
 * current file and opens the next. close() forgets the format but keeps the file list, so a later
 * write() starts another numbered file and does not overwrite the first.
 */
#include "audio_output.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace steerwell::sim {

namespace {

void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Header for data_bytes of 16-bit PCM; the RIFF size counts the pad byte of odd data.
std::array<uint8_t, 44> wav_header(uint32_t rate, unsigned channels, uint32_t data_bytes) {
    std::array<uint8_t, 44> h{};
    const uint32_t block = 2 * channels;
    std::copy_n("RIFF", 4, h.begin());
    // The RIFF size leaves out its own 8 bytes, hence 44 - 8 = 36. Five data bytes give 36 + 5 + 1
    // = 42, and kMaxData is low enough for the sum to fit in 32 bits.
    put32(&h[4], 36 + data_bytes + (data_bytes & 1));
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    put32(&h[16], 16);
    put16(&h[20], 1);  // PCM
    put16(&h[22], channels);
    put32(&h[24], rate);
    put32(&h[28], rate * block);
    put16(&h[32], block);
    put16(&h[34], 16);
    std::copy_n("data", 4, h.begin() + 36);
    put32(&h[40], data_bytes);
    return h;
}

}  // namespace

AudioOutput::~AudioOutput() {
    try {
        close();
    } catch (...) {
        // Nothing to tell from a destructor; close() first to see the error.
    }
}

void AudioOutput::open_next(uint32_t rate_hz, unsigned channels) {
    finish_file();
    std::filesystem::path p = path_;
    if (!files_.empty())
        p.replace_filename(path_.stem().string() + "-" + std::to_string(files_.size() + 1) + path_.extension().string());
    out_.open(p, std::ios::binary | std::ios::trunc);
    if (!out_) throw AudioOutputError(p.string() + ": cannot be written");
    // Listed only once it is open, so a failed open does not use up a number.
    files_.push_back(p);
    rate_ = rate_hz;
    channels_ = channels;
    data_ = 0;
    const auto h = wav_header(rate_, channels_, 0);
    out_.write(reinterpret_cast<const char *>(h.data()), h.size());
}

void AudioOutput::write(const uint8_t *bytes, size_t n, uint32_t rate_hz, unsigned channels) {
    if (n == 0) return;
    if (rate_hz == 0) rate_hz = 1;
    // After these two lines the header cannot carry a rate of 0, and a channel count other than 1
    // is treated as 2.
    channels = channels == 1 ? 1 : 2;
    if (!out_.is_open() || rate_hz != rate_ || channels != channels_) open_next(rate_hz, channels);
    // Once the file is full, room is 0 and further bytes of the same format only raise dropped_;
    // no new file is started for them.
    const size_t room = kMaxData - data_;
    const size_t take = n < room ? n : room;
    out_.write(reinterpret_cast<const char *>(bytes), std::streamsize(take));
    if (!out_) throw AudioOutputError(files_.back().string() + ": write failed");
    data_ += uint32_t(take);
    total_ += take;
    dropped_ += n - take;
}

void AudioOutput::finish_file() {
    if (!out_.is_open()) return;
    // The pad byte is not added to data_, so the data chunk keeps its odd size.
    if (data_ & 1) out_.put('\0');
    const auto h = wav_header(rate_, channels_, data_);
    out_.seekp(0);
    out_.write(reinterpret_cast<const char *>(h.data()), h.size());
    out_.close();
    // Stream failure bits stick, so this one test catches an error in any step above, from the pad
    // byte to the final flush in close().
    if (out_.fail()) {
        out_.clear();
        throw AudioOutputError(files_.back().string() + ": could not be completed");
    }
}

void AudioOutput::close() {
    finish_file();
    rate_ = 0;
    channels_ = 0;
}

ApuModel::Sink AudioOutput::sink_for(const ApuModel &apu) {
    return [this, &apu](const uint8_t *bytes, size_t n) {
        write(bytes, n, uint32_t(std::llround(apu.sample_rate_hz())), apu.channels());
    };
}

}  // namespace steerwell::sim
