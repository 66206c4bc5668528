// The capture reader: when a block of the ring counts as complete, and the hand-out order.
#include <gtest/gtest.h>

#include "test_audio_support.h"

using namespace audio_test;

namespace {

using CaptureReader = AudioTest;

struct FillCase {
    uint32_t start, writer;
    unsigned complete;
};

TEST_F(CaptureReader, BlockIsCompleteOnceTheWriterIsPastItsLastByte) {
    const FillCase cases[] = {
        {1024, 2047, 0}, {1024, 2048, 0}, {1024, 2049, 1},  // one byte further than the block's end
        {0, 1025, 1},    {0, 0, 0},       {6144, 7169, 1},
        {7168, 0, 1},    {7168, 1023, 1}, {7168, 1024, 0},  // the last block: once wrapped
        {7168, 7168, 0}, {7168, 8191, 0}, {1024, 500, 0},   // writer still inside, or below
    };
    for (const auto &c : cases) {
        uiStartAddress = c.start;
        bus.set_writer(c.writer);
        EXPECT_EQ(Adc_Is_Fill_Data(), c.complete) << c.start << " writer " << c.writer;
    }
}

// The position word is read afresh for every test, through the address the gate gives.
TEST_F(CaptureReader, ReadsThePositionWordEveryTime) {
    Adc_Start();
    bus.set_writer(100);
    EXPECT_EQ(Adc_Is_Fill_Data(), 0u);
    bus.set_writer(1025);
    EXPECT_EQ(Adc_Is_Fill_Data(), 1u);
    int asked = 0;
    for (auto &c : gate.calls()) asked += c.is(F0, OSAPI_GETADCPOSADDR);
    EXPECT_EQ(asked, 2);
}

TEST_F(CaptureReader, WriterAt5000WhenStartingHandsOutFourBlocksAtOnce) {
    bus.set_writer(5000);
    uiStartAddress = 3072;
    Adc_Start();
    std::vector<uint32_t> handed;
    while (Adc_Is_Fill_Data()) handed.push_back(uint32_t(Adc_Get_Recorded_Data_Address() - bus.ring));
    EXPECT_EQ(handed, (std::vector<uint32_t>{0, 1024, 2048, 3072}));
    bus.set_writer(5120);
    EXPECT_EQ(Adc_Is_Fill_Data(), 0u);
    bus.set_writer(5121);
    EXPECT_EQ(Adc_Is_Fill_Data(), 1u);
}

TEST_F(CaptureReader, HandOutWrapsAfterTheLastBlock) {
    uiStartAddress = 7168;
    EXPECT_EQ(Adc_Get_Recorded_Data_Address(), bus.ring + 7168);
    EXPECT_EQ(uiStartAddress, 0u);
    for (uint32_t expect = 1024; expect <= 7168; expect += 1024) {
        Adc_Get_Recorded_Data_Address();
        EXPECT_EQ(uiStartAddress, expect);
    }
}

// The block's address is the ring's, reached through the bus's hw_ptr.
TEST_F(CaptureReader, AddressComesFromTheBus) {
    uiStartAddress = 2048;
    bus.map_ring = false;
    EXPECT_EQ(Adc_Get_Recorded_Data_Address(), nullptr);
    EXPECT_EQ(uiStartAddress, 3072u);
}

TEST_F(CaptureReader, RecordedLength) {
    const struct {
        uint32_t start, writer;
        unsigned length;
    } cases[] = {{1024, 4024, 3000}, {1024, 1024, 0}, {2048, 100, 1024}, {0, 8191, 8191}};
    for (const auto &c : cases) {
        uiStartAddress = c.start;
        bus.set_writer(c.writer);
        EXPECT_EQ(Adc_Get_Recorded_Data_Length(), c.length);
    }
}

}  // namespace
