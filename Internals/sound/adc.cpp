// The capture reader over the firmware's microphone ring.
#include "Adc.h"

#include "OSAPI.h"
#include "hw.h"

namespace {

constexpr uint32 kLastBlock = HW_CAPTURE_RING_SIZE - HW_CAPTURE_BLOCK_SIZE;  // 7168

// Where the firmware writes next, as a ring offset. The word holds a ring address; anything else
// gives an offset outside the ring, which the tests below still compare safely.
uint32 write_offset() {
    uint32 position = hw_read32(OSAPI_GetAdcPosAddr());
    return position - HW_CAPTURE_RING_BASE;
}

}  // namespace

extern "C" {

volatile uint32 uiStartAddress = 0;

void Adc_Start(void) { uiStartAddress = 0; }

void Adc_Stop(void) {}

unsigned int Adc_Is_Fill_Data(void) {
    uint32 w = write_offset();
    uint32 s = uiStartAddress;
    // The last block is complete once the writer has wrapped into the first one.
    if (s > kLastBlock - 1) return w <= HW_CAPTURE_BLOCK_SIZE - 1 ? 1u : 0u;
    return w > s + HW_CAPTURE_BLOCK_SIZE ? 1u : 0u;
}

unsigned char *Adc_Get_Recorded_Data_Address(void) {
    uint32 s = uiStartAddress;
    unsigned char *block = static_cast<unsigned char *>(hw_ptr(HW_CAPTURE_RING_BASE + s));
    uiStartAddress = s <= kLastBlock - 1 ? s + HW_CAPTURE_BLOCK_SIZE : 0;
    return block;
}

unsigned short Adc_Get_Recorded_Data_Length(void) {
    uint32 w = write_offset();
    uint32 s = uiStartAddress;
    if (w < s) return HW_CAPTURE_BLOCK_SIZE;
    return static_cast<unsigned short>(w - s);
}

}  // extern "C"
