// The robot's sound devices in one bundle: the audio unit (ApuModel) with the played sound going
// to audio-out.wav (AudioOutput), and the microphone ring (MicRing) fed from a recording source
// (AudioInput). No CPU and no clock: the owner routes bus accesses here and moves time on.
//
// NOTES
// - Wiring into the robot (the engine and the robot model do this; nothing here knows them):
//   1. Construct one RobotAudio per run; call set_memory(guest) so the unit reads its double
//      buffer from guest RAM, and attach_port_output(&led_port_word) so the audio line (bit 9)
//      and the LED (bit 10) live in the one port word the LED model reads.
//   2. Emulator: map ring_memory() (HW_CAPTURE_RING_SIZE bytes, two 4 KiB pages) at
//      HW_CAPTURE_RING_BASE as plain RAM, and mmio_pages() as MMIO pages whose read and write
//      callbacks call read32/write32 (every address there for which maps() is true). Host bus:
//      read32/write32 the same way, ptr() for hw_ptr into the ring.
//   3. The service OSAPI_GetAdcPosAddr answers position_word_address().
//   4. Before each service call returns and before each frame is delivered, advance(ns) by the
//      virtual time passed since the last call: the unit plays what fell due, the ring fills.
//   5. From a scenario: record_from(file) or record_silence(); at the end of the run, close()
//      (or let the destructor do it) so audio-out.wav gets its sizes.
// - Output is off until output_to(path) names the file; the unit still plays (and counts) then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "apu_model.h"
#include "audio_input.h"
#include "audio_output.h"
#include "guest_memory.h"
#include "mic_ring.h"

namespace steerwell::sim {

class RobotAudio {
public:
    explicit RobotAudio(uint32_t position_word_addr = MicRing::kDefaultPositionWord);
    // The ring's source points into this object: it stays where it was made.
    RobotAudio(const RobotAudio &) = delete;
    RobotAudio &operator=(const RobotAudio &) = delete;

    void set_memory(GuestMemory &memory) { apu_.set_memory(memory); }
    void set_memory(ApuModel::MemoryReader reader) { apu_.set_memory(std::move(reader)); }
    void attach_port_output(uint32_t *word) { apu_.attach_port_output(word); }

    // Played sound into path (usually OUT_DIR / AudioOutput::kFileName).
    void output_to(const std::filesystem::path &path);
    void record_from(const std::filesystem::path &file) { input_.use_file(file); }
    void record_silence() { input_.use_silence(); }

    bool maps(uint32_t addr) const { return apu_.maps(addr) || ring_.maps(addr); }
    uint32_t read32(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t value);
    void *ptr(uint32_t addr) { return ring_.ptr(addr); }
    void advance(uint64_t ns);
    void close();

    // Pages an emulator maps as MMIO: the unit's three and the position word's (when it lies
    // outside the ring, which is then mapped as RAM).
    std::vector<uint32_t> mmio_pages() const;
    uint8_t *ring_memory() { return ring_.data(); }
    uint32_t position_word_address() const { return ring_.position_word_address(); }

    ApuModel &apu() { return apu_; }
    MicRing &ring() { return ring_; }
    AudioInput &input() { return input_; }
    AudioOutput *output() { return output_.get(); }

private:
    ApuModel apu_;
    MicRing ring_;
    AudioInput input_;
    std::unique_ptr<AudioOutput> output_;
};

}  // namespace steerwell::sim
