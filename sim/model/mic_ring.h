// Model of the microphone capture: the firmware's 8192-byte ring at HW_CAPTURE_RING_BASE, its
// position word, and the writer that fills the ring at 16,000 bytes per second of virtual time.
//
// NOTES
// - No clock of its own: advance(ns) moves virtual time on and writes the bytes that fall due
//   (floor(t x 16000 / 1 s) bytes by time t), taken in order from the source and wrapping at the
//   ring's end. The source defaults to silence (zeros).
// - The position word holds the ring address written next (HW_CAPTURE_RING_BASE + offset). Its
//   address is the model's choice (the firmware's, on the robot): the gate's GetAdcPosAddr
//   answers position_word_address(). By default it lies on the page after the ring.
// - Bus side: read32 of ring words and of the position word, write32 into the ring (the position
//   word is the writer's and ignores writes), ptr() into the ring for hw_ptr on the host. An
//   emulator maps data() (two 4 KiB pages) straight into guest memory and answers the position
//   word's page with read32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "hw_regs.h"

namespace steerwell::sim {

class MicRing {
public:
    static constexpr uint32_t kDefaultPositionWord = HW_CAPTURE_RING_BASE + HW_CAPTURE_RING_SIZE;
    static constexpr uint32_t kBytesPerSecond = 16000;

    // Fills dst with the next n bytes of sound.
    using Source = std::function<void(uint8_t *dst, size_t n)>;

    explicit MicRing(uint32_t position_word_addr = kDefaultPositionWord);

    void set_source(Source source) { source_ = std::move(source); }
    // Places the writer at a ring offset (0..8191), as if it had stood there at the start.
    void set_write_offset(uint32_t offset) { offset_ = offset % HW_CAPTURE_RING_SIZE; }

    bool maps(uint32_t addr) const;
    uint32_t read32(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t value);
    void *ptr(uint32_t addr);
    void advance(uint64_t ns);

    uint32_t position_word_address() const { return position_addr_; }
    uint32_t write_offset() const { return offset_; }
    uint64_t bytes_written() const { return written_; }
    uint8_t *data() { return ring_.data(); }
    const uint8_t *data() const { return ring_.data(); }
    static constexpr size_t size() { return HW_CAPTURE_RING_SIZE; }

private:
    bool in_ring(uint32_t addr) const { return addr - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE; }

    alignas(4) std::array<uint8_t, HW_CAPTURE_RING_SIZE> ring_{};
    uint32_t position_addr_;
    uint32_t offset_ = 0;
    uint64_t elapsed_ns_ = 0;
    uint64_t written_ = 0;
    Source source_;
};

}  // namespace steerwell::sim
