// Test support for audio: a card of in-memory files behind the fake gate, a register bus with a
// capture ring, WAV bytes built by hand, and the reset to what a fresh image holds (audio_state.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Adc.h"
#include "Apu.h"
#include "Audio.h"
#include "OSAPI.h"
#include "audio_state.h"
#include "fake_gate.h"
#include "host/osapi_host.h"
#include "hw_regs.h"
#include "vexla.h"

namespace audio_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_id(Bytes &b, const char *id) { b.insert(b.end(), id, id + 4); }
inline uint32_t get32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint32_t get16(const Bytes &b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }

// Sample bytes that tell their position: byte i is (i * 7 + 3) & 0xFF.
inline Bytes pattern(size_t n, unsigned seed = 3) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + seed);
    return out;
}

struct WavSpec {
    uint32_t rate = 8000;
    uint32_t channels = 1;
    uint32_t bits = 16;
    uint32_t format = 1;
    uint32_t fmt_size = 16;
    const char *wave_id = "WAVE";
    bool fact = false;
    uint32_t fact_size = 4;
    bool list_chunk = false;        // a LIST chunk between fmt and data
    int64_t data_size = -1;         // -1: the real sample count
    int64_t riff_size = -1;         // -1: the real one
};

// A WAV file as a writer would lay it out.
inline Bytes make_wav(const Bytes &samples, const WavSpec &s = {}) {
    Bytes b;
    put_id(b, "RIFF");
    put32(b, 0);
    put_id(b, s.wave_id);
    put_id(b, "fmt ");
    put32(b, s.fmt_size);
    put16(b, s.format);
    put16(b, s.channels);
    put32(b, s.rate);
    put32(b, s.rate * s.channels * s.bits / 8);
    put16(b, s.channels * s.bits / 8);
    put16(b, s.bits);
    for (uint32_t i = 16; i < s.fmt_size; ++i) b.push_back(0);
    if (s.fact) {
        put_id(b, "fact");
        put32(b, s.fact_size);
        put32(b, uint32_t(samples.size()));
    }
    if (s.list_chunk) {
        put_id(b, "LIST");
        put32(b, 4);
        put_id(b, "INFO");
    }
    put_id(b, "data");
    put32(b, s.data_size < 0 ? uint32_t(samples.size()) : uint32_t(s.data_size));
    b.insert(b.end(), samples.begin(), samples.end());
    uint32_t riff = s.riff_size < 0 ? uint32_t(b.size() - 8) : uint32_t(s.riff_size);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

inline std::string narrow(const uintptr_t wide_path) {
    std::string out;
    for (auto p = reinterpret_cast<const uint16_t *>(wide_path); *p; ++p) out.push_back(char(*p));
    return out;
}

// Files on a card, keyed by their path, served through the file services of the fake gate.
class FakeCard {
public:
    struct Open {
        std::string path;
        uint32_t pos = 0;
    };

    explicit FakeCard(FakeGate &gate) {
        gate.on(F0, OSAPI_FS_OPEN, [](const GateCall &) { return 0u; });
        gate.on(F0, OSAPI_FS_FILEDELETE, [this](const GateCall &c) {
            return files.erase(narrow(c.args[0])) ? 0u : uint32_t(-1);
        });
        gate.on(F0, OSAPI_FS_FILECREATE, [this](const GateCall &c) {
            std::string path = narrow(c.args[1]);
            if (fail_create_path == path) return uint32_t(-1);
            files[path].clear();
            return 0u;
        });
        gate.on(F0, OSAPI_FS_FILEOPEN, [this](const GateCall &c) {
            std::string path = narrow(c.args[0]);
            if (!files.count(path) || fail_open_path == path) return uint32_t(-1);
            int32_t h = next_handle++;
            open[h] = Open{path, 0};
            return uint32_t(h);
        });
        gate.on(F0, OSAPI_FS_FILECLOSE, [this](const GateCall &c) {
            open.erase(int32_t(c.args[0]));
            ++closes;
            return 0u;
        });
        gate.on(F0, OSAPI_FS_FILESEEK, [this](const GateCall &c) {
            auto it = open.find(int32_t(c.args[0]));
            if (it == open.end()) return uint32_t(-1);
            it->second.pos = uint32_t(c.args[1]);
            return 0u;
        });
        gate.on(F0, OSAPI_FS_FILEREAD, [this](const GateCall &c) {
            auto *moved = reinterpret_cast<uint32_t *>(c.args[3]);
            *moved = 0;
            auto it = open.find(int32_t(c.args[0]));
            if (it == open.end()) return uint32_t(-1);
            const Bytes &f = files[it->second.path];
            uint32_t pos = it->second.pos;
            uint32_t n = pos < f.size() ? std::min<uint32_t>(uint32_t(c.args[2]), uint32_t(f.size() - pos)) : 0;
            if (n) std::memcpy(reinterpret_cast<void *>(c.args[1]), f.data() + pos, n);
            it->second.pos += n;
            *moved = n + overreport;
            return 0u;
        });
        gate.on(F0, OSAPI_FS_FILEWRITE, [this](const GateCall &c) {
            auto *moved = reinterpret_cast<uint32_t *>(c.args[3]);
            *moved = 0;
            auto it = open.find(int32_t(c.args[0]));
            if (it == open.end()) return uint32_t(-1);
            Bytes &f = files[it->second.path];
            uint32_t pos = it->second.pos, n = uint32_t(c.args[2]);
            if (f.size() < pos + n) f.resize(pos + n);
            if (n) std::memcpy(f.data() + pos, reinterpret_cast<const void *>(c.args[1]), n);
            it->second.pos += n;
            *moved = n;
            return 0u;
        });
    }

    // Paths of the open files other than the log.
    std::vector<std::string> open_paths() const {
        std::vector<std::string> out;
        for (auto &o : open)
            if (o.second.path != PXR_LOG_PATH) out.push_back(o.second.path);
        return out;
    }

    // The log's lines, without their "\r\n".
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        auto it = files.find(PXR_LOG_PATH);
        if (it == files.end()) return out;
        std::string all(it->second.begin(), it->second.end());
        for (size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2)
            out.push_back(all.substr(at, end - at));
        return out;
    }

    std::map<std::string, Bytes> files;
    std::map<int32_t, Open> open;
    std::string fail_create_path;
    std::string fail_open_path;
    uint32_t overreport = 0;  // added to every read count: a firmware that claims too much
    int32_t next_handle = 10;
    int closes = 0;
};

// The audio unit's words as plain storage, every write recorded, and the capture ring with the
// firmware's position word.
class AudioBus {
public:
    static constexpr uint32_t kPositionWord = 0xFFE78000u;

    AudioBus() {
        current() = this;
        OSAPI_Host_SetBus(&bus_);
        words[HW_PLL_WORD] = HW_PLL_FIXED;
    }
    ~AudioBus() {
        OSAPI_Host_SetBus(nullptr);
        current() = nullptr;
    }
    AudioBus(const AudioBus &) = delete;
    AudioBus &operator=(const AudioBus &) = delete;

    uint32_t apu(uint32_t offset) { return words[HW_APU_BASE + offset]; }
    void set_apu(uint32_t offset, uint32_t v) { words[HW_APU_BASE + offset] = v; }
    // Places the ring's writer at a ring offset.
    void set_writer(uint32_t offset) { words[kPositionWord] = HW_CAPTURE_RING_BASE + offset; }

    // Writes to one address, in order.
    std::vector<uint32_t> writes_to(uint32_t addr) const {
        std::vector<uint32_t> out;
        for (auto &w : writes)
            if (w.first == addr) out.push_back(w.second);
        return out;
    }

    std::map<uint32_t, uint32_t> words;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    uint8_t ring[HW_CAPTURE_RING_SIZE] = {};
    bool map_ring = true;

private:
    static AudioBus *&current() {
        static AudioBus *bus = nullptr;
        return bus;
    }
    static uint32_t read32(uint32_t addr) { return current()->words[addr]; }
    static void write32(uint32_t addr, uint32_t v) {
        current()->words[addr] = v;
        current()->writes.emplace_back(addr, v);
    }
    static void *ptr(uint32_t addr) {
        AudioBus *b = current();
        uint32_t off = addr - HW_CAPTURE_RING_BASE;
        return b->map_ring && off < HW_CAPTURE_RING_SIZE ? b->ring + off : nullptr;
    }
    OSAPI_HostBus bus_{&AudioBus::read32, &AudioBus::write32, &AudioBus::ptr};
};

// A handle over a RAM buffer of its own.
struct RamHandle {
    explicit RamHandle(uint32_t capacity) : ram(capacity) {
        h.pRamBuffer = ram.data();
        h.RamMax = capacity;
    }
    Bytes ram;
    TAG_HANDLE h{};
};

// A gate, a card, a bus and a fresh audio state: what most audio tests start from.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_audio_state();
        gate.answer(F0, OSAPI_GETADCPOSADDR, AudioBus::kPositionWord);
    }
    void TearDown() override { reset_audio_state(); }

    // Lines of the log other than the ones a test does not look at.
    std::vector<std::string> log() const { return card.log_lines(); }

    FakeGate gate;
    FakeCard card{gate};
    AudioBus bus;
};

}  // namespace audio_test
