/*
 * Decides which radio faults happen and damages frame bytes, using two generators fed from one
 * seed. choose_frame and choose_transfer_failure go through draw, which compares a fresh number
 * with the configured share. corrupt uses the other generator, edits the caller's bytes in place
 * and returns a description of the change. Shares and kind are read at the moment of each call, so
 * set_faults affects only later transmissions.
 */
#include "radio_faults.h"

namespace steerwell::sim {

const char *to_string(CorruptKind kind) {
    switch (kind) {
    case CorruptKind::Random: return "random";
    case CorruptKind::Magic: return "magic";
    case CorruptKind::Length: return "length";
    case CorruptKind::Truncate: return "truncate";
    case CorruptKind::Trailer: return "trailer";
    case CorruptKind::Checksum: return "checksum";
    }
    return "?";
}

std::optional<CorruptKind> corrupt_kind_from(const std::string &name) {
    for (CorruptKind k : {CorruptKind::Random, CorruptKind::Magic, CorruptKind::Length, CorruptKind::Truncate,
                          CorruptKind::Trailer, CorruptKind::Checksum}) {
        if (name == to_string(k)) return k;
    }
    return std::nullopt;
}

// The corruption stream's seed differs from the choices' by a fixed odd constant, so the two
// sequences are unrelated and both follow from the one seed.
RadioFaultInjector::RadioFaultInjector(uint64_t seed) : choices_(seed), corruption_(seed ^ 0x9E3779B97F4A7C15ull) {}

bool RadioFaultInjector::draw(double share) {
    // One draw every time, whatever the share: the sequence of choices never depends on settings.
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(choices_);
    // u lies in [0, 1), so share 0 never fires and share 1 always does.
    return u < share;
}

RadioFaultInjector::FrameFaults RadioFaultInjector::choose_frame() {
    FrameFaults f;
    f.lost = draw(faults_.frame_loss);
    f.corrupted = draw(faults_.corrupt);
    f.ack_lost = draw(faults_.ack_loss);
    return f;
}

bool RadioFaultInjector::choose_transfer_failure() { return draw(faults_.transfer_failure); }

std::string RadioFaultInjector::corrupt(std::vector<uint8_t> &f) {
    // Drawn before any early return, so kinds that ignore r still advance the generator by one.
    const uint64_t r = corruption_();
    if (f.empty()) return "empty frame";
    auto flip = [&f](size_t at, unsigned bit) {
        f[at] ^= static_cast<uint8_t>(1u << bit);
        return "byte " + std::to_string(at) + " bit " + std::to_string(bit);
    };
    switch (faults_.corrupt_kind) {
    // Bit 5 turns 'C' (0x43) into 'c' (0x63).
    case CorruptKind::Magic: return flip(0, 5);
    case CorruptKind::Length:
        if (f.size() < 10) return "no length field";
        {
            // The addition carries into the high byte: 255 (FF 00) becomes 256 (00 01).
            const uint16_t len = static_cast<uint16_t>((f[8] | (f[9] << 8)) + 1);
            f[8] = static_cast<uint8_t>(len);
            f[9] = static_cast<uint8_t>(len >> 8);
            return "length field " + std::to_string(len);
        }
    case CorruptKind::Truncate:
        f.pop_back();
        return "last byte dropped";
    case CorruptKind::Trailer: return flip(f.size() - 1, 0);
    case CorruptKind::Checksum:
        if (f.size() <= 4) return "no checksum";
        return flip(4, 0);
    // r modulo the size picks the byte, and bits 32 to 34 of r pick the bit within it.
    case CorruptKind::Random: return flip(r % f.size(), static_cast<unsigned>((r >> 32) % 8));
    }
    return "?";
}

}  // namespace steerwell::sim
