// Model of the robot's audio processing unit: its twelve registers, the PLL word, the audio clock
// divider word, the stop word and the two port words, and playback of the double buffer at the
// rate the clock gives.
//
// NOTES
// - No CPU and no clock of its own: the owner calls read32/write32 for every bus access at the
//   addresses of hw_regs.h and advance(ns) to move virtual time on. The same object serves a host
//   bus (OSAPI_HostBus, host tests of the runtime) and an emulator's MMIO pages (mmio_pages()).
// - Guest memory is read through a MemoryReader (or the robot's GuestMemory): in the emulator,
//   guest RAM at a 32-bit address; on the host the runtime writes the low 32 bits of its buffer's
//   address into RAMBSAD, and the host glue resolves them against Audio_Buffer.
// - While APUCON bit 0 is set the unit plays bytes from RAMBSAD up to THAD1 (half 0), on up to
//   THAD2 (half 1), then again from RAMBSAD. Passing THAD1 sets APUINT bit 0, passing THAD2 sets
//   bit 1. Writing APUINT with a status bit 0 clears it; a 1 leaves it as it is. Starting (bit 0
//   going 0 to 1) begins at RAMBSAD; CURAD reads the address the unit plays next.
// - Rate: PLL output / (256 x N), N = divider field + 1. The unit takes 16-bit samples, one
//   channel when PARCON bit 0 is set, else two; so bytes per second = rate x 2 x channels. Changing
//   the PLL, the divider or the mono bit while playing takes effect from that moment.
// - Played bytes go to the sink in play order, as they are (the volume is VOLCON's, see volume()).
// - Degenerate layouts (THAD1 below RAMBSAD, THAD2 below THAD1, or nothing between RAMBSAD and
//   THAD2) play nothing and count as layout faults; memory the reader cannot supply plays as zeros
//   and counts as a memory fault. The model never loops forever or reads outside what it is given.
// - Port words: 0xFFF84000 and 0xFFF84008 are stored as words. The second one is also the
//   LED's port register: attach_port_output() lets the robot back it with the one word the LED
//   model reads, so the two can never disagree.
// - Writes the runtime's driver never makes are refused, not trusted: each is counted
//   (refused_writes) and reported to the refusal sink with its address, value, reason and the
//   value the word holds afterwards, and the unit does not act on it. Per word:
//     APUCON      only 0, RUN (1) or HOLD (0x10000); anything else keeps the old value (a unit
//                 started by a word the driver never writes would play on a guess).
//     PARCON      bits 0, 4, 5 taken; other bits ignored (they keep their old value).
//     VOLCON      only level x 257 with level 0..31; anything else keeps the old volume.
//     APUINT      bits 0, 1, 16, 17 taken (status bits still clear by a 0 only); others ignored.
//     RAMBSAD     any address: whether the buffer is there is the memory reader's question.
//     THAD1/THAD2 at most 65535 bytes past RAMBSAD/THAD1 (the driver adds a 16-bit size, modulo
//                 2^32); else the old end is kept. Layouts built from accepted ends can still be
//                 degenerate (RAMBSAD moved later): those are the layout faults above.
//     CURAD       read only; EQGAIN0, EQGAIN1, FMCON, APURAMBIST the driver never touches: a
//                 write keeps the old value.
//     PLL word    read only.
//     clock word  the divider field (bits 0..9) taken; a change of bits 10..31, the other
//                 clocks', ignored. Every field value is a divider the driver computes for some
//                 rate at every PLL setting (N = 1..1024), so the field itself is never refused.
//     stop word   the driver only sets bit 1: a write is taken as setting bit 1 if it has it;
//                 clearing bit 1 or changing another bit is ignored.
//     port enable the same for bit 9 (0xFFF84000).
//   The port register at 0xFFF84008 is the LED's as well, written by more than this driver: not
//   screened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "guest_memory.h"
#include "hw_regs.h"

namespace steerwell::sim {

class ApuModel {
public:
    // Copies n bytes of guest memory at addr into dst; false if any of them is not there.
    using MemoryReader = std::function<bool(uint32_t addr, uint8_t *dst, size_t n)>;
    // Receives the bytes the unit played, in order.
    using Sink = std::function<void(const uint8_t *bytes, size_t n)>;
    // A write the driver never makes (see NOTES).
    struct Refusal {
        uint32_t address;
        uint32_t value;       // as written
        uint32_t held;        // what the word holds after it
        const char *reason;   // static text
    };
    using RefusalSink = std::function<void(const Refusal &)>;

    // Every 4 KiB page that holds a word of this model, for an emulator's MMIO mapping. The port
    // page also holds the LED line.
    static constexpr std::array<uint32_t, 3> mmio_pages() {
        return {HW_APU_BASE & ~0xFFFu, HW_PLL_WORD & ~0xFFFu, HW_AUDIO_PORT_ENABLE_REG & ~0xFFFu};
    }

    ApuModel();

    void set_memory(MemoryReader reader) { memory_ = std::move(reader); }
    // Reads the buffer from the robot's guest memory (which must outlive the model).
    void set_memory(GuestMemory &memory) {
        memory_ = [&memory](uint32_t addr, uint8_t *dst, size_t n) {
            return memory.read(addr, dst, static_cast<uint32_t>(n));
        };
    }
    void set_sink(Sink sink) { sink_ = std::move(sink); }
    void set_refusal_sink(RefusalSink sink) { refusal_sink_ = std::move(sink); }
    // The word's name ("APUCON", "PLL word", ...); nullptr for an address this model does not map.
    static const char *word_name(uint32_t addr);
    // The PLL word the runtime reads (read only on the bus). Default: the 192 MHz setting.
    void set_pll_word(uint32_t word);
    // Backs the port register at HW_LED_PORT_REG with an outside word (NULL: the model's own).
    void attach_port_output(uint32_t *word);

    bool maps(uint32_t addr) const;
    uint32_t read32(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t value);
    // Moves virtual time on by ns, playing what falls due.
    void advance(uint64_t ns);

    // Nanoseconds until the unit passes the end of the half it plays now (UINT64_MAX when it does
    // not play, or plays nothing): lets a test poll exactly at each half's end.
    uint64_t ns_to_half_end() const;

    bool running() const { return (reg(HW_APU_APUCON) & HW_APUCON_RUN) != 0; }
    unsigned channels() const { return (reg(HW_APU_PARCON) & HW_PARCON_MONO) ? 1 : 2; }
    unsigned volume() const { return reg(HW_APU_VOLCON) & 0xFF; }
    unsigned divider() const { return (clock_word_ & HW_AUDIO_CLOCK_DIVIDER_MASK) + 1; }
    uint64_t pll_hz() const;
    // The sample rate the unit really plays at, as a fraction: pll_hz / (256 x divider).
    double sample_rate_hz() const;
    uint64_t bytes_played() const { return bytes_played_; }  // handed to the sink
    uint64_t halves_finished() const { return halves_finished_; }
    uint64_t layout_faults() const { return layout_faults_; }
    uint64_t memory_faults() const { return memory_faults_; }
    uint32_t port_output() const { return *port_out_; }
    uint32_t stop_word() const { return stop_word_; }
    uint64_t refused_writes() const { return refused_writes_; }

private:
    uint32_t reg(uint32_t offset) const { return regs_[offset / 4]; }
    uint32_t &reg(uint32_t offset) { return regs_[offset / 4]; }
    bool layout_ok() const;
    uint32_t half_end() const { return half_ == 0 ? reg(HW_APU_THAD1) : reg(HW_APU_THAD2); }
    void start();
    void rebase();
    uint64_t due_bytes() const;
    void play(uint64_t n);
    void settle();
    void emit(uint32_t addr, uint32_t n);
    // What of a write the unit takes: act false keeps the word; reason non-null reports it.
    struct Screened {
        bool act;
        uint32_t value;
        const char *reason;
    };
    Screened screen(uint32_t addr, uint32_t value) const;
    void apply(uint32_t addr, uint32_t value);

    std::array<uint32_t, HW_APU_REG_COUNT> regs_{};
    uint32_t pll_word_ = HW_PLL_FIXED;
    uint32_t clock_word_ = 0;
    uint32_t stop_word_ = 0;
    uint32_t port_enable_ = 0;
    uint32_t own_port_out_ = 0;
    uint32_t *port_out_ = &own_port_out_;

    MemoryReader memory_;
    Sink sink_;
    RefusalSink refusal_sink_;
    uint64_t refused_writes_ = 0;

    uint32_t cur_ = 0;  // next address to play
    unsigned half_ = 0;

    // Timing since the last start or rate change: bytes due = base_bytes_ + elapsed x rate.
    // clock_bytes_ counts every byte whose time has come, played or not (a bad layout plays none).
    uint64_t since_base_ns_ = 0;
    uint64_t base_bytes_ = 0;
    uint64_t clock_bytes_ = 0;
    uint64_t bytes_played_ = 0;
    uint64_t halves_finished_ = 0;
    uint64_t layout_faults_ = 0;
    uint64_t memory_faults_ = 0;
};

}  // namespace steerwell::sim
