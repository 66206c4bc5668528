// The host runtime bound to the audio device models: a card that is a host folder, the audio unit
// and the microphone ring on the host bus, and one virtual clock that Sleep and the tests advance.
//
// The runtime writes the low 32 bits of Audio_Buffer's address into RAMBSAD; the bench's memory
// reader resolves them against Audio_Buffer, the way a native engine binds the unit model to the
// host runtime. Only one bench exists at a time (the host gate and bus are plain functions).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apu_model.h"
#include "mic_ring.h"

namespace audio_bench {

using Bytes = std::vector<uint8_t>;

class Bench {
public:
    explicit Bench(const std::filesystem::path &card_root);
    ~Bench();
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    // Moves virtual time on for both models.
    void advance(uint64_t ns);
    uint64_t now_ns() const { return now_ns_; }

    // The host path of a card path such as "A:\\Rec.wav".
    std::filesystem::path host_path(const std::string &card_path) const;
    void fail_create(const std::string &card_path) { fail_create_.insert(card_path); }
    std::vector<std::string> log_lines() const;

    steerwell::sim::ApuModel apu;
    steerwell::sim::MicRing mic;
    Bytes played;  // every byte the unit played, in order

private:
    static uint32_t gate(uint32_t gate, uint32_t service, const uintptr_t args[4]);
    uint32_t serve(uint32_t gate, uint32_t service, const uintptr_t args[4]);

    std::filesystem::path root_;
    uint64_t now_ns_ = 0;
    int32_t next_handle_ = 3;
    std::map<int32_t, std::unique_ptr<std::fstream>> files_;
    std::set<std::string> fail_create_;
};

Bytes read_file(const std::filesystem::path &p);

}  // namespace audio_bench
