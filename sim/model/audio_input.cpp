/*
 * Holds one whole sound in memory and deals it out in pieces of the size asked for. Choosing a
 * source fills the buffer and rewinds it: a WAV file already in the ring's format has its samples
 * copied out, and other files go through sox, whose standard output becomes the buffer. fill()
 * then moves a single read position through that buffer, so sources made from one object share the
 * position and take turns at the same sound.
 */
#include "audio_input.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "riff.h"
#include "subprocess.h"

namespace steerwell::sim {

bool read_ring_format_wav(const std::vector<uint8_t> &file, std::vector<uint8_t> &out) {
    bool fmt_ok = false, fmt_seen = false;
    for (const RiffChunk &c : riff_chunks(file, "WAVE")) {
        if (c.id == "fmt ") {
            // The reads below reach offset 15, so the body must really hold 16 bytes, whatever
            // size the chunk claims.
            if (c.size < 16 || c.body.size() < 16) return false;
            fmt_seen = true;
            const uint8_t *f = c.body.data();
            fmt_ok = riff_u16(f) == 1 && riff_u16(f + 2) == 1 && riff_u32(f + 4) == 8000 && riff_u16(f + 14) == 16;
        } else if (c.id == "data") {
            // Samples that come before their format, or in another format, go to sox instead.
            if (!fmt_seen || !fmt_ok) return false;
            // A file cut short keeps what it holds; an odd last byte is half a sample.
            const size_t n = c.body.size() & ~size_t(1);
            out.assign(c.body.begin(), c.body.begin() + std::ptrdiff_t(n));
            return true;
        }
        // Tested after the data case, so a truncated data chunk is still accepted while any other
        // truncated chunk ends the search.
        if (!c.whole) return false;
    }
    return false;
}

void AudioInput::use_silence() {
    pcm_.clear();
    pos_ = 0;
    converted_ = false;
}

void AudioInput::use_file(const std::filesystem::path &file) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(file, ec);
    if (ec || !std::filesystem::is_regular_file(abs, ec))
        throw AudioInputError(file.string() + ": no such file");
    // Bounds the read into memory at 4 x 64 MiB = 256 MiB. This is looser than the limit on the
    // sound itself, since a source with a higher rate or more channels shrinks when converted.
    if (std::filesystem::file_size(abs, ec) > kMaxBytes * 4)
        throw AudioInputError(file.string() + ": too large for a recording source");

    std::vector<uint8_t> bytes;
    {
        std::ifstream in(abs, std::ios::binary);
        if (!in) throw AudioInputError(file.string() + ": cannot be read");
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<uint8_t> pcm;
    bool converted = false;
    if (!read_ring_format_wav(bytes, pcm)) {
        const ProcessResult r = run_process({sox_, "-R", "-D", "-V1", abs.string(), "-t", "raw", "-e", "signed-integer",
                                             "-b", "16", "-c", "1", "-r", "8000", "-L", "-"},
                                            kMaxBytes + 1);
        if (!r.ok()) {
            std::string why = r.started ? r.err : "cannot run " + sox_ + ": " + r.err;
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
            throw AudioInputError(file.string() + ": not converted to 8 kHz 16-bit mono (" + why + ")");
        }
        pcm.assign(r.out.begin(), r.out.end());
        converted = true;
    }
    if (pcm.size() > kMaxBytes)
        throw AudioInputError(file.string() + ": longer than " + std::to_string(kMaxBytes / 16000 / 60) +
                              " minutes of recording source");
    // The members change only after the last check, so a throw leaves the previous sound and its
    // position in place.
    pcm_ = std::move(pcm);
    pos_ = 0;
    converted_ = converted;
}

void AudioInput::fill(uint8_t *dst, size_t n) {
    // Counts silence as well as sound.
    delivered_ += n;
    while (n > 0) {
        if (pos_ >= pcm_.size()) {
            // The empty test matters with loop on: without it an empty sound would rewind for ever
            // and copy nothing.
            if (!loop_ || pcm_.empty()) {
                std::memset(dst, 0, n);
                return;
            }
            pos_ = 0;
        }
        // With a looping 10-byte sound at position 8, a request for 5 bytes copies 2, rewinds and
        // copies 3.
        const size_t take = std::min(n, pcm_.size() - pos_);
        std::memcpy(dst, pcm_.data() + pos_, take);
        pos_ += take;
        dst += take;
        n -= take;
    }
}

}  // namespace steerwell::sim
