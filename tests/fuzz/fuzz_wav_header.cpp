// libFuzzer target: WAV bytes from outside, read by the playback path through each backend: the
// card file without a RAM buffer, the card file mirrored into Wave_Buffer, and the RAM copy alone.
// Every accepted file is then streamed half by half to its end. The invariants of the stream
// handle and of the double buffer's halves are checked after every step; AddressSanitizer and
// UndefinedBehaviorSanitizer watch every byte moved.
//
// Input: raw file bytes; or, when the first byte has bit 7 set, a valid 44- or 56-byte header
// (bit 6: with a fact block) with the next bytes XORed onto it, then the rest as samples. The
// second form lets the fuzzer reach deep into streaming without first finding every chunk id.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Apu.h"
#include "Audio.h"
#include "OSAPI.h"
#include "host/osapi_host.h"
#include "hw_regs.h"
#include "pxr.h"
#include "vexla.h"

namespace {

constexpr const char *kName = "A:\\f.wav";
constexpr uint32_t kHandle = 5;

std::vector<uint8_t> file;
uint32_t file_pos = 0;

uint32_t gate(uint32_t g, uint32_t service, const uintptr_t args[4]) {
    if (g != OSAPI_GATE_GENERAL) return 0;
    switch (service) {
    case OSAPI_FS_FILEOPEN: return kHandle;
    case OSAPI_FS_FILECREATE: return 0xFFFFFFFFu;  // the log stays closed
    case OSAPI_FS_FILESEEK: file_pos = uint32_t(args[1]); return 0;
    case OSAPI_FS_FILEREAD: {
        auto *moved = reinterpret_cast<uint32_t *>(args[3]);
        uint32_t n = uint32_t(args[2]);
        uint32_t left = file_pos < file.size() ? uint32_t(file.size() - file_pos) : 0;
        if (n > left) n = left;
        if (n) std::memcpy(reinterpret_cast<void *>(args[1]), file.data() + file_pos, n);
        file_pos += n;
        *moved = n;
        return 0;
    }
    default: return 0;
    }
}

// The audio unit's words, enough to check where the halves end.
uint32_t words[HW_APU_REG_COUNT];
uint32_t read32(uint32_t addr) {
    uint32_t off = addr - HW_APU_BASE;
    if (off < sizeof words) return words[off / 4];
    return addr == HW_PLL_WORD ? HW_PLL_FIXED : 0;
}
void write32(uint32_t addr, uint32_t v) {
    uint32_t off = addr - HW_APU_BASE;
    if (off < sizeof words) words[off / 4] = v;
}
const OSAPI_HostBus bus = {&read32, &write32, nullptr};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_handle(const TAG_HANDLE &h) {
    check(h.DataPos <= h.DataLen);
    if (h.pRamBuffer) {
        check(h.BufferOffset <= h.RamMax);
        check(h.BufferCount <= h.RamMax);
        check(h.BufferFilled <= h.RamMax);
    }
}

void check_halves() {
    uint32_t base = words[HW_APU_RAMBSAD / 4];
    uint32_t t1 = words[HW_APU_THAD1 / 4], t2 = words[HW_APU_THAD2 / 4];
    check(base == uint32_t(reinterpret_cast<uintptr_t>(Audio_Buffer)));
    check(t1 - base <= AUDIO_HALF_SIZE);
    check(t2 - t1 <= AUDIO_HALF_SIZE);
}

void reset() {
    pfnSeek = nullptr;
    pfnRead = nullptr;
    pfnWrite = nullptr;
    pfnClose = nullptr;
    pAudio = nullptr;
    FillBuffer = nullptr;
    ApuStopIndex = 0;
    Log_Handle = -1;
    file_pos = 0;
    std::memset(words, 0, sizeof words);
}

// Streams an accepted playback half by half until the half with the end of the data is named.
void stream(TAG_HANDLE &h) {
    check_handle(h);
    check_halves();
    for (unsigned i = 0; ApuStopIndex == 0; ++i) {
        check(i < 200);  // every half either reads 4096 bytes or ends the data
        Copy_Data_To_Buffer(static_cast<unsigned char>(i & 1));
        check_handle(h);
        check_halves();
    }
}

std::vector<uint8_t> build(const uint8_t *data, size_t size) {
    if (size == 0 || !(data[0] & 0x80)) return std::vector<uint8_t>(data, data + size);
    const bool fact = data[0] & 0x40;
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
    if (fact) f.insert(f.end(), {'f', 'a', 'c', 't', 4, 0, 0, 0, 0, 0, 0, 0});
    f.insert(f.end(), {'d', 'a', 't', 'a', 0, 0, 0, 0});
    size_t at = 1;
    for (size_t i = 0; i < f.size() && at < size; ++i, ++at) f[i] ^= data[at];
    f.insert(f.end(), data + at, data + size);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    OSAPI_Host_SetGate(&gate);
    OSAPI_Host_SetBus(&bus);
    file = build(data, size);

    // The card file, no RAM buffer.
    reset();
    TAG_HANDLE bare{};
    if (PXR_WAV_Play(kName, &bare)) stream(bare);
    check_handle(bare);

    // The card file mirrored into Wave_Buffer through the App API.
    reset();
    Wave = TAG_HANDLE{};
    if (StartAudioPlayback(kName)) stream(Wave);
    check_handle(Wave);

    // The RAM copy alone: the same bytes as a copy left by an earlier playback.
    reset();
    uint32_t n = file.size() < WAVE_BUFFER_SIZE ? uint32_t(file.size()) : WAVE_BUFFER_SIZE;
    if (n) std::memcpy(Wave_Buffer, file.data(), n);
    Wave.BufferCount = Wave.BufferFilled = n;
    Wave.flag = 0;
    file.clear();  // the card must not be needed
    if (StartAudioPlayback(kName)) stream(Wave);
    check_handle(Wave);
    check(Wave.FileName[0] == 'A');

    OSAPI_Host_SetBus(nullptr);
    OSAPI_Host_SetGate(nullptr);
    return 0;
}
