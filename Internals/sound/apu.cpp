// The audio processing unit's register driver.
#include "Apu.h"

#include <stddef.h>

#include "hw.h"

static_assert(sizeof(sApu) == HW_APU_REG_COUNT * 4, "twelve consecutive registers");
static_assert(offsetof(sApu, APUINT) == HW_APU_APUINT && offsetof(sApu, THAD2) == HW_APU_THAD2 &&
                  offsetof(sApu, APURAMBIST) == HW_APU_APURAMBIST,
              "the record matches the register offsets");

extern "C" {

// Null until a public call that touches the unit assigns it. reg() computes addresses from it, so
// the helpers below need that assignment first.
sApu *Apu = nullptr;
pfnFillBuffer FillBuffer = nullptr;
// Apu_Stop sets this to 1 and Apu_Start clears it; while it is 1, Apu_Is_Busy repeats the stop
// writes.
volatile unsigned char Apufg = 0;
// 0 keeps refilling, 1 stops at the next half 0 flag, 2 at the next half 1 flag.
// Copy_Data_To_Buffer stores Index + 1 here once it has loaded the last data.
volatile unsigned char ApuStopIndex = 0;

}  // extern "C"

namespace {

// Output divider by the PLL's OTDV field.
constexpr unsigned char uc[4] = {1, 2, 2, 4};

sApu *Get_Apu_Device() { return reinterpret_cast<sApu *>(static_cast<uintptr_t>(HW_APU_BASE)); }

// Address of a register of the block Apu names; the block itself is never dereferenced.
uint32 reg(uint32 offset) { return static_cast<uint32>(reinterpret_cast<uintptr_t>(Apu)) + offset; }

uint32 read_reg(uint32 offset) { return hw_read32(reg(offset)); }
void write_reg(uint32 offset, uint32 value) { hw_write32(reg(offset), value); }

void set_bits(uint32 addr, uint32 bits) { hw_write32(addr, hw_read32(addr) | bits); }
void clear_bits(uint32 addr, uint32 bits) { hw_write32(addr, hw_read32(addr) & ~bits); }

uint64_t pll_frequency() {
    uint32 word = hw_read32(HW_PLL_WORD);
    if (word & HW_PLL_FIXED) return HW_PLL_FIXED_HZ;
    uint32 fbdv = (word >> HW_PLL_FBDV_SHIFT) & HW_PLL_FBDV_MASK;
    uint32 otdv = (word >> HW_PLL_OTDV_SHIFT) & HW_PLL_OTDV_MASK;
    uint32 indv = (word >> HW_PLL_INDV_SHIFT) & HW_PLL_INDV_MASK;
    // 27 MHz x (FBDV + 2) passes 32 bits from FBDV 158 on.
    return static_cast<uint64_t>(HW_PLL_REF_HZ) * (fbdv + 2) / ((indv + 2) * uc[otdv]);
}

// Returns 0 both for a zero rate and for a quotient that is 0 or too large, so callers need test
// only one value.
unsigned int clock_divider(uint64_t freq, unsigned int sr) {
    if (sr == 0) return 0;
    uint64_t n = freq / (static_cast<uint64_t>(sr) * HW_AUDIO_CLOCK_PER_SAMPLE);
    return n <= HW_AUDIO_CLOCK_DIVIDER_MAX ? static_cast<unsigned int>(n) : 0;
}

// What a stopped unit gets on every busy check until the next start.
void stopped_state_writes() {
    Apu_SetVolume(0);
    set_bits(HW_AUDIO_STOP_WORD, HW_AUDIO_STOP_BIT);
    clear_bits(reg(HW_APU_APUCON), HW_APUCON_RUN);
    set_bits(reg(HW_APU_APUCON), HW_APUCON_HOLD);
    clear_bits(HW_LED_PORT_REG, HW_AUDIO_PORT_BIT);
}

}  // namespace

extern "C" {

uint64_t Apu_Pll_Frequency(void) { return pll_frequency(); }

unsigned int Apu_Clock_Divider(unsigned int sr) { return clock_divider(pll_frequency(), sr); }

void Apu_Open(unsigned int sr, unsigned short chn) {
    Apu = Get_Apu_Device();
    unsigned int n = clock_divider(pll_frequency(), sr);
    if (n == 0) return;  // not expressible in the 10-bit field: leave every word as it is

    uint32 clock = hw_read32(HW_AUDIO_CLOCK_WORD);
    // The field holds the divider less one: 250 is stored as 249. A zero n would wrap to all ones
    // and spill over the neighbouring bits, hence the return above.
    hw_write32(HW_AUDIO_CLOCK_WORD, (clock & ~HW_AUDIO_CLOCK_DIVIDER_MASK) | (n - 1));

    write_reg(HW_APU_APUCON, HW_APUCON_HOLD);
    write_reg(HW_APU_PARCON, read_reg(HW_APU_PARCON) | HW_PARCON_SETUP);
    write_reg(HW_APU_APUCON, 0);

    set_bits(HW_AUDIO_PORT_ENABLE_REG, HW_AUDIO_PORT_BIT);
    set_bits(HW_LED_PORT_REG, HW_AUDIO_PORT_BIT);

    if (chn == 1) {
        write_reg(HW_APU_PARCON, read_reg(HW_APU_PARCON) | HW_PARCON_MONO);
    } else {
        write_reg(HW_APU_PARCON, read_reg(HW_APU_PARCON) & ~HW_PARCON_MONO);
    }
    write_reg(HW_APU_APUINT, HW_APUINT_OPEN);
    Apu_SetVolume(HW_VOLCON_MAX);
}

void Apu_Close(void) { Apu = Get_Apu_Device(); }

void Apu_SetVolume(unsigned char v) {
    Apu = Get_Apu_Device();
    uint32 level = v > HW_VOLCON_MAX ? HW_VOLCON_MAX : v;
    // The same level goes into both bytes: level 5 writes 5 * 256 + 5 = 1285.
    write_reg(HW_APU_VOLCON, level * 256 + level);
}

void Apu_Set_Buffer(unsigned int BufferAddr) {
    Apu = Get_Apu_Device();
    write_reg(HW_APU_RAMBSAD, BufferAddr);
}

// Each end address builds on the one before, so the order is Apu_Set_Buffer, half 0, half 1. With
// base 0x20000 and two sizes of 0x1000, the ends are 0x21000 and 0x22000.
void Apu_Set_Buffer_Size(unsigned char Index, unsigned short size) {
    Apu = Get_Apu_Device();
    if (Index == 0) {
        write_reg(HW_APU_THAD1, read_reg(HW_APU_RAMBSAD) + size);
    } else {
        write_reg(HW_APU_THAD2, read_reg(HW_APU_THAD1) + size);
    }
}

void Apu_Register_Fetch_Data(pfnFillBuffer Addr) {
    Apu = Get_Apu_Device();
    FillBuffer = Addr;
}

void Apu_Start(void) {
    Apu = Get_Apu_Device();
    write_reg(HW_APU_APUCON, HW_APUCON_RUN);
    // Left at 1, the next busy check would mute and halt the unit again.
    Apufg = 0;
}

void Apu_Stop(void) {
    Apu = Get_Apu_Device();
    write_reg(HW_APU_APUCON, 0);
    Apu_SetVolume(0);
    Apufg = 1;
    clear_bits(HW_LED_PORT_REG, HW_AUDIO_PORT_BIT);
}

// Refilling happens inside this poll, so playback continues only while the caller keeps calling
// it.
bool Apu_Is_Busy(void) {
    Apu = Get_Apu_Device();
    if (read_reg(HW_APU_APUINT) & HW_APUINT_HALF0) {
        if (ApuStopIndex == 0) {
            // The callback may set ApuStopIndex to 1 here. The half just loaded still plays,
            // because the stop waits for the next half 0 flag.
            if (FillBuffer) FillBuffer(0);
        } else if (ApuStopIndex == 1) {
            Apu_Stop();
        }
        // Clears only this half's flag, so a pending half 1 is still seen below.
        write_reg(HW_APU_APUINT, read_reg(HW_APU_APUINT) & ~HW_APUINT_HALF0);
    }
    if (read_reg(HW_APU_APUINT) & HW_APUINT_HALF1) {
        if (ApuStopIndex == 0) {
            if (FillBuffer) FillBuffer(1);
        } else if (ApuStopIndex == 2) {
            Apu_Stop();
        }
        write_reg(HW_APU_APUINT, read_reg(HW_APU_APUINT) & ~HW_APUINT_HALF1);
    }
    if (Apufg == 1) stopped_state_writes();
    // Read after any stop above, so the call that ends playback already returns false.
    return (read_reg(HW_APU_APUCON) & HW_APUCON_RUN) != 0;
}

}  // extern "C"
