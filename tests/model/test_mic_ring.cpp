// The microphone ring's model, driven by an explicit clock: 16,000 bytes per second, in order,
// wrapping, with the firmware's position word.
#include <gtest/gtest.h>

#include <vector>

#include "mic_ring.h"

using steerwell::sim::MicRing;

namespace {

// A source whose byte k is k * 3 + 1.
struct Counter {
    // The count carries on from call to call, so byte k has the same value however the ring splits
    // a stretch: after byte 2 (value 7) the next call starts with 10.
    uint64_t next = 0;
    void operator()(uint8_t *dst, size_t n) {
        for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(next++ * 3 + 1);
    }
};

TEST(MicRing, WritesSixteenBytesPerMillisecondWithoutDrift) {
    MicRing ring;
    // At 16,000 bytes per second a byte takes 62,500 ns. The steps add up: 62,499 ns gives nothing
    // yet, 62,500 the first byte, 125,000 the second, 1,000,000 the sixteenth.
    const struct {
        uint64_t ns;
        uint64_t bytes;
    } steps[] = {{62499, 0}, {1, 1}, {62500, 2}, {1000000 - 125000, 16}};
    for (const auto &s : steps) {
        ring.advance(s.ns);
        EXPECT_EQ(ring.bytes_written(), s.bytes);
    }
    MicRing fine;
    // A byte takes 62.5 of these steps, so the time left over from each call must be kept; if it
    // were dropped the count would stay at 0.
    for (int i = 0; i < 1000000; ++i) fine.advance(1000);  // one second in 1 us steps
    EXPECT_EQ(fine.bytes_written(), 16000u);
}

TEST(MicRing, PositionWordHoldsTheAddressWrittenNext) {
    MicRing ring;
    EXPECT_EQ(ring.read32(MicRing::kDefaultPositionWord), HW_CAPTURE_RING_BASE);
    ring.advance(1000000000);
    EXPECT_EQ(ring.write_offset(), 16000u % 8192u);
    EXPECT_EQ(ring.read32(ring.position_word_address()), HW_CAPTURE_RING_BASE + 7808);
    ring.write32(ring.position_word_address(), 0);  // the writer's: ignored
    EXPECT_EQ(ring.read32(ring.position_word_address()), HW_CAPTURE_RING_BASE + 7808);
    // The constructor's address replaces the default one, which is then no longer mapped.
    MicRing elsewhere(0x12340000);
    EXPECT_TRUE(elsewhere.maps(0x12340000));
    EXPECT_FALSE(elsewhere.maps(MicRing::kDefaultPositionWord));
}

TEST(MicRing, FillsInOrderAndWraps) {
    MicRing ring;
    Counter source;
    ring.set_source(std::ref(source));
    ring.advance(625000000);  // 10000 bytes
    ASSERT_EQ(ring.bytes_written(), 10000u);
    // 10,000 bytes are one lap of 8192 and 1808 more: offset 1807 holds byte 9999, the newest, and
    // offset 1808 still holds byte 1808 of the first lap.
    for (uint32_t off : {0u, 1807u, 1808u, 8191u}) {
        uint64_t k = off < 1808 ? off + 8192 : off;  // the last lap over the first 1808 bytes
        EXPECT_EQ(ring.data()[off], uint8_t(k * 3 + 1)) << off;
    }
}

TEST(MicRing, WriterStartsWhereItIsPlaced) {
    MicRing ring;
    ring.set_write_offset(8190);
    Counter source;
    ring.set_source(std::ref(source));
    // Placing the writer does not advance the source: its byte 0 lands at 8190 and its byte 3,
    // value 10, at offset 1.
    ring.advance(250000);  // 4 bytes: 8190, 8191, 0, 1
    EXPECT_EQ(ring.write_offset(), 2u);
    EXPECT_EQ(ring.data()[8190], 1u);
    EXPECT_EQ(ring.data()[1], uint8_t(3 * 3 + 1));
}

TEST(MicRing, BusSide) {
    MicRing ring;
    EXPECT_TRUE(ring.maps(HW_CAPTURE_RING_BASE));
    EXPECT_TRUE(ring.maps(HW_CAPTURE_RING_BASE + 8191));
    EXPECT_FALSE(ring.maps(HW_CAPTURE_RING_BASE - 1));
    EXPECT_EQ(ring.ptr(HW_CAPTURE_RING_BASE + 1024), ring.data() + 1024);
    EXPECT_EQ(ring.ptr(HW_CAPTURE_RING_BASE + 8192), nullptr);
    // Little-endian: the low byte, 0x01, goes to the lowest address.
    ring.write32(HW_CAPTURE_RING_BASE + 4, 0x04030201);
    EXPECT_EQ(ring.data()[4], 1u);
    EXPECT_EQ(ring.data()[7], 4u);
    EXPECT_EQ(ring.read32(HW_CAPTURE_RING_BASE + 4), 0x04030201u);
}

TEST(MicRing, SilenceByDefault) {
    MicRing ring;
    // Set to ones first, so that the zero read below must come from the four bytes written in
    // 250,000 ns.
    ring.write32(HW_CAPTURE_RING_BASE, 0xFFFFFFFF);
    ring.advance(250000);
    EXPECT_EQ(ring.read32(HW_CAPTURE_RING_BASE), 0u);
}

}  // namespace
