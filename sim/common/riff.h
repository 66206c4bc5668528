// The chunks of a RIFF file ("RIFF", size, form, then chunks of id, size, body, each padded to an
// even length), walked over bytes already in memory: for WAV files the simulator reads.
//
// NOTES
// - The walk never reads past the bytes given. A chunk whose size runs past the end is the last
//   one listed: its body holds what is there and whole is false.
// - A header cut short (fewer than 8 bytes left) ends the walk; it is not a chunk.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace steerwell::sim {

struct RiffChunk {
    std::string_view id;             // four characters
    uint32_t size = 0;               // as the header says
    std::span<const uint8_t> body;   // at most size bytes: what the file holds of it
    bool whole = false;              // body.size() == size
};

// True when the bytes start "RIFF", any size, then the four-character form (for WAV: "WAVE").
bool is_riff(std::span<const uint8_t> file, std::string_view form);
// The chunks after the form, in order (empty when the bytes are no RIFF of that form).
std::vector<RiffChunk> riff_chunks(std::span<const uint8_t> file, std::string_view form);

// The little-endian words inside chunk bodies.
inline uint16_t riff_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t riff_u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace steerwell::sim
