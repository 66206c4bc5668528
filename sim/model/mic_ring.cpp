// The microphone capture ring's model.
#include "mic_ring.h"

#include <algorithm>
#include <cstring>

namespace steerwell::sim {

namespace {
constexpr uint64_t kNsPerSecond = 1000000000ull;
}

MicRing::MicRing(uint32_t position_word_addr) : position_addr_(position_word_addr) {}

bool MicRing::maps(uint32_t addr) const { return in_ring(addr) || addr == position_addr_; }

uint32_t MicRing::read32(uint32_t addr) const {
    if (addr == position_addr_) return HW_CAPTURE_RING_BASE + offset_;
    if (!in_ring(addr)) return 0;
    uint32_t value = 0;
    uint32_t at = addr - HW_CAPTURE_RING_BASE;
    // Lowest address goes in the low byte. The index wraps, so a read at offset 8191 takes bytes
    // 8191, 0, 1 and 2.
    for (uint32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(ring_[(at + i) % HW_CAPTURE_RING_SIZE]) << (8 * i);
    return value;
}

void MicRing::write32(uint32_t addr, uint32_t value) {
    if (!in_ring(addr)) return;
    uint32_t at = addr - HW_CAPTURE_RING_BASE;
    for (uint32_t i = 0; i < 4; ++i) ring_[(at + i) % HW_CAPTURE_RING_SIZE] = static_cast<uint8_t>(value >> (8 * i));
}

// The position word gets nullptr because its value is computed in read32 and stored nowhere.
void *MicRing::ptr(uint32_t addr) { return in_ring(addr) ? ring_.data() + (addr - HW_CAPTURE_RING_BASE) : nullptr; }

void MicRing::advance(uint64_t ns) {
    elapsed_ns_ += ns;
    // 16,000 bytes a second is one byte every 62,500 ns: a plain division, asked on every call.
    static_assert(kNsPerSecond % kBytesPerSecond == 0);
    // Derived from the total time, not from this call's ns, so fractions of a byte carry over: two
    // calls of 40,000 ns write 0 bytes, then 1.
    const uint64_t due = elapsed_ns_ / (kNsPerSecond / kBytesPerSecond);
    while (written_ < due) {
        // Each piece stops at the ring's end so the source gets one contiguous block: at offset
        // 8000 with 500 bytes due, it fills 192, then 308 from offset 0.
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(due - written_, HW_CAPTURE_RING_SIZE - offset_));
        uint8_t *dst = ring_.data() + offset_;
        if (source_) {
            source_(dst, take);
        } else {
            std::memset(dst, 0, take);
        }
        offset_ = (offset_ + take) % HW_CAPTURE_RING_SIZE;
        written_ += take;
    }
}

}  // namespace steerwell::sim
