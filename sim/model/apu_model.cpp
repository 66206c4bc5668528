// The audio processing unit's model: registers and the double buffer played in virtual time.
#include "apu_model.h"

#include <algorithm>
#include <limits>

namespace steerwell::sim {

namespace {

// Plays a double buffer of 16-bit samples in virtual time, driven by register writes and elapsed
// nanoseconds. A bus write is first screened against the register state and only then applied; a
// run bit going from 0 to 1 puts the play position back at the buffer start. Each advance converts
// the time since the last rebase into a byte total, and whatever that total has gained is played
// in pieces that stop at half ends. The buffer start and the two ends must be written in that
// order, because each end is checked against the address before it.
constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint32_t kBytesPerSample = 2;
constexpr unsigned char kOutputDivider[4] = {1, 2, 2, 4};
constexpr uint32_t kStatusBits = HW_APUINT_HALF0 | HW_APUINT_HALF1;

bool in_block(uint32_t addr) { return addr >= HW_APU_BASE && addr < HW_APU_BASE + HW_APU_REG_COUNT * 4; }

}  // namespace

ApuModel::ApuModel() = default;

void ApuModel::set_pll_word(uint32_t word) {
    pll_word_ = word;
    rebase();
}

// Only the pointer changes: the value in the previous word is not carried over, and an outside
// word must stay alive as long as it is attached.
void ApuModel::attach_port_output(uint32_t *word) { port_out_ = word ? word : &own_port_out_; }

uint64_t ApuModel::pll_hz() const {
    if (pll_word_ & HW_PLL_FIXED) return HW_PLL_FIXED_HZ;
    uint64_t fbdv = (pll_word_ >> HW_PLL_FBDV_SHIFT) & HW_PLL_FBDV_MASK;
    uint32_t otdv = (pll_word_ >> HW_PLL_OTDV_SHIFT) & HW_PLL_OTDV_MASK;
    uint64_t indv = (pll_word_ >> HW_PLL_INDV_SHIFT) & HW_PLL_INDV_MASK;
    // The fields hold their factors less 2: fbdv 10, indv 1 and otdv 1 give the reference times 12
    // / (3 x 2), twice the reference. The division comes last and drops any fraction of a hertz.
    return HW_PLL_REF_HZ * (fbdv + 2) / ((indv + 2) * kOutputDivider[otdv]);
}

double ApuModel::sample_rate_hz() const {
    return static_cast<double>(pll_hz()) / (static_cast<double>(HW_AUDIO_CLOCK_PER_SAMPLE) * divider());
}

bool ApuModel::maps(uint32_t addr) const {
    return in_block(addr) || addr == HW_PLL_WORD || addr == HW_AUDIO_CLOCK_WORD || addr == HW_AUDIO_STOP_WORD ||
           addr == HW_AUDIO_PORT_ENABLE_REG || addr == HW_LED_PORT_REG;
}

uint32_t ApuModel::read32(uint32_t addr) const {
    if (in_block(addr)) {
        uint32_t offset = addr - HW_APU_BASE;
        return offset == HW_APU_CURAD ? cur_ : reg(offset);
    }
    switch (addr) {
    case HW_PLL_WORD: return pll_word_;
    case HW_AUDIO_CLOCK_WORD: return clock_word_;
    case HW_AUDIO_STOP_WORD: return stop_word_;
    case HW_AUDIO_PORT_ENABLE_REG: return port_enable_;
    case HW_LED_PORT_REG: return *port_out_;
    default: return 0;
    }
}

const char *ApuModel::word_name(uint32_t addr) {
    static constexpr const char *kBlock[HW_APU_REG_COUNT] = {"APUCON",  "PARCON",  "VOLCON",  "APUINT",
                                                             "RAMBSAD", "THAD1",   "THAD2",   "CURAD",
                                                             "EQGAIN0", "EQGAIN1", "FMCON",   "APURAMBIST"};
    if (in_block(addr)) return (addr & 3u) ? nullptr : kBlock[(addr - HW_APU_BASE) / 4];
    switch (addr) {
    case HW_PLL_WORD: return "PLL word";
    case HW_AUDIO_CLOCK_WORD: return "audio clock word";
    case HW_AUDIO_STOP_WORD: return "audio stop word";
    case HW_AUDIO_PORT_ENABLE_REG: return "audio port enable";
    case HW_LED_PORT_REG: return "port register";
    default: return nullptr;
    }
}

ApuModel::Screened ApuModel::screen(uint32_t addr, uint32_t value) const {
    const uint32_t old = read32(addr);
    // Takes the bits in mask, keeps the others; reports a write that tried to change those.
    auto bits = [&](uint32_t mask, const char *reason) {
        // Unlike keep, this still acts: the permitted bits go in even when the write is also
        // reported for the others.
        const uint32_t taken = (value & mask) | (old & ~mask);
        return Screened{true, taken, taken == value ? nullptr : reason};
    };
    auto keep = [&](const char *reason) { return Screened{false, old, reason}; };
    constexpr uint32_t kSpan = 0xFFFF;  // the driver's 16-bit half size
    if (in_block(addr)) {
        switch (addr - HW_APU_BASE) {
        case HW_APU_APUCON:
            if (value == 0 || value == HW_APUCON_RUN || value == HW_APUCON_HOLD) break;
            return keep("not 0, run (1) or hold (0x10000)");
        case HW_APU_PARCON: return bits(HW_PARCON_MONO | HW_PARCON_SETUP, "bits other than 0, 4 and 5");
        case HW_APU_VOLCON: {
            const uint32_t level = value & 0xFF;
            // Multiplying by 257 copies the level into both bytes, so 31 must arrive as 0x1F1F;
            // unequal bytes or any higher bit fail the comparison.
            if (level <= HW_VOLCON_MAX && value == level * 257) break;
            return keep("not one level 0..31 in bits 0..7 and 8..15");
        }
        case HW_APU_APUINT:
            return bits(kStatusBits | HW_APUINT_OPEN, "bits other than 0, 1, 16 and 17");
        case HW_APU_RAMBSAD: break;
        case HW_APU_THAD1:
            // The subtraction is unsigned, so an end below the start wraps to a huge distance and
            // is refused: one byte below gives 0xFFFFFFFF. An end equal to the start passes and
            // makes an empty half.
            if (value - reg(HW_APU_RAMBSAD) <= kSpan) break;
            return keep("not 0..65535 bytes after RAMBSAD");
        case HW_APU_THAD2:
            if (value - reg(HW_APU_THAD1) <= kSpan) break;
            return keep("not 0..65535 bytes after THAD1");
        case HW_APU_CURAD: return keep("read only");
        default: return keep("a register the runtime never writes");
        }
        return Screened{true, value, nullptr};
    }
    switch (addr) {
    case HW_PLL_WORD: return keep("read only");
    case HW_AUDIO_CLOCK_WORD: return bits(HW_AUDIO_CLOCK_DIVIDER_MASK, "bits 10..31 belong to other clocks");
    case HW_AUDIO_STOP_WORD: {
        const Screened s{true, old | (value & HW_AUDIO_STOP_BIT), nullptr};
        // Only the old value with the bit added goes unreported, so writing back the current word
        // while the bit is still clear counts as refused, although nothing changes.
        return value == (old | HW_AUDIO_STOP_BIT) ? s : Screened{s.act, s.value, "anything but setting bit 1"};
    }
    case HW_AUDIO_PORT_ENABLE_REG: {
        const Screened s{true, old | (value & HW_AUDIO_PORT_BIT), nullptr};
        return value == (old | HW_AUDIO_PORT_BIT) ? s : Screened{s.act, s.value, "anything but setting bit 9"};
    }
    default: return Screened{true, value, nullptr};
    }
}

void ApuModel::write32(uint32_t addr, uint32_t value) {
    const Screened s = screen(addr, value);
    if (s.act) apply(addr, s.value);
    if (s.reason) {
        ++refused_writes_;
        // The word is read back after apply, so the sink sees what the register really holds,
        // including a partly taken write.
        if (refusal_sink_) refusal_sink_(Refusal{addr, value, read32(addr), s.reason});
    }
}

void ApuModel::apply(uint32_t addr, uint32_t value) {
    if (in_block(addr)) {
        uint32_t offset = addr - HW_APU_BASE;
        switch (offset) {
        case HW_APU_CURAD: return;  // the unit's own
        case HW_APU_APUCON: {
            bool was_running = running();
            reg(offset) = value;
            // Only the rising edge starts the unit; writing run again while it plays leaves the
            // position and the clock alone.
            if (!was_running && running()) start();
            return;
        }
        // With both status bits set, writing only bit 1 clears bit 0 and keeps bit 1. Writing 1 to
        // a clear status bit cannot set it.
        case HW_APU_APUINT:
            // A status bit is cleared by writing it as 0; only the unit sets it.
            reg(offset) = (value & ~kStatusBits) | (reg(offset) & value & kStatusBits);
            return;
        case HW_APU_PARCON: {
            bool rate_changes = ((reg(offset) ^ value) & HW_PARCON_MONO) != 0;
            reg(offset) = value;
            if (rate_changes) rebase();
            return;
        }
        default: reg(offset) = value; return;
        }
    }
    switch (addr) {
    case HW_PLL_WORD: return;  // read only
    case HW_AUDIO_CLOCK_WORD:
        clock_word_ = value;
        rebase();
        return;
    case HW_AUDIO_STOP_WORD: stop_word_ = value; return;
    case HW_AUDIO_PORT_ENABLE_REG: port_enable_ = value; return;
    case HW_LED_PORT_REG: *port_out_ = value; return;
    default: return;
    }
}

bool ApuModel::layout_ok() const {
    uint32_t base = reg(HW_APU_RAMBSAD), t1 = reg(HW_APU_THAD1), t2 = reg(HW_APU_THAD2);
    // The strict comparison ensures at least one byte per lap, which settle() and play() need to
    // make progress; one of the halves may still be empty.
    return base <= t1 && t1 <= t2 && base < t2;
}

void ApuModel::start() {
    cur_ = reg(HW_APU_RAMBSAD);
    half_ = 0;
    rebase();
    settle();
}

// Must run at every rate change: due_bytes() applies the current rate to all the time since the
// base, so without it the new rate would also be charged to time already played. The fraction of a
// byte pending at that moment is dropped.
void ApuModel::rebase() {
    base_bytes_ = clock_bytes_;
    since_base_ns_ = 0;
}

// At 192 MHz in stereo the product passes 64 bits after about 24 seconds, hence the 128-bit
// arithmetic. Working from the base each time keeps rounding from piling up: with divider 15 a
// byte lasts 5000 ns, so 12000 ns gives 2 bytes and the remainder counts towards the third.
uint64_t ApuModel::due_bytes() const {
    unsigned __int128 num = static_cast<unsigned __int128>(pll_hz()) * kBytesPerSample * channels();
    unsigned __int128 den = static_cast<unsigned __int128>(HW_AUDIO_CLOCK_PER_SAMPLE) * divider() * kNsPerSecond;
    return base_bytes_ + static_cast<uint64_t>(static_cast<unsigned __int128>(since_base_ns_) * num / den);
}

void ApuModel::advance(uint64_t ns) {
    // Time spent stopped is not counted, so a later start owes no bytes for it.
    if (!running()) return;
    since_base_ns_ += ns;
    uint64_t due = due_bytes();
    if (due > clock_bytes_) play(due - clock_bytes_);
}

uint64_t ApuModel::ns_to_half_end() const {
    if (!running() || !layout_ok()) return std::numeric_limits<uint64_t>::max();
    uint32_t end = half_end();
    uint64_t left = end > cur_ ? end - cur_ : 0;
    uint64_t target = clock_bytes_ + left - base_bytes_;  // bytes from the base
    unsigned __int128 num = static_cast<unsigned __int128>(pll_hz()) * kBytesPerSample * channels();
    unsigned __int128 den = static_cast<unsigned __int128>(HW_AUDIO_CLOCK_PER_SAMPLE) * divider() * kNsPerSecond;
    // Rounds up, so that advancing by the result makes the last byte due. With divider 16 in
    // stereo at 192 MHz a byte takes 5333.3 ns: the answer for one byte is 5334, as 5333 would
    // still give 0.
    uint64_t at = static_cast<uint64_t>((target * den + num - 1) / num);
    return at > since_base_ns_ ? at - since_base_ns_ : 0;
}

// Passes every half end the unit stands at (an empty half ends as soon as it begins). A valid
// layout has a byte before THAD2, so this ends within one lap.
void ApuModel::settle() {
    // Three passes are enough from any position: the end of half 0, the end of half 1 with its
    // wrap, then an empty half 0 at the start of the next lap.
    for (int i = 0; i < 3 && layout_ok() && cur_ >= half_end(); ++i) {
        ++halves_finished_;
        if (half_ == 0) {
            reg(HW_APU_APUINT) |= HW_APUINT_HALF0;
            half_ = 1;
        } else {
            reg(HW_APU_APUINT) |= HW_APUINT_HALF1;
            half_ = 0;
            cur_ = reg(HW_APU_RAMBSAD);
        }
    }
}

void ApuModel::emit(uint32_t addr, uint32_t n) {
    uint8_t chunk[4096];
    while (n) {
        uint32_t take = std::min<uint32_t>(n, sizeof chunk);
        // A failed read silences the whole piece, even if part of it was readable, and counts one
        // fault per piece: 10000 unreadable bytes go out as 4096, 4096 and 1808, three faults.
        if (!memory_ || !memory_(addr, chunk, take)) {
            std::fill(chunk, chunk + take, 0);
            ++memory_faults_;
        }
        if (sink_) sink_(chunk, take);
        bytes_played_ += take;
        addr += take;
        n -= take;
    }
}

void ApuModel::play(uint64_t n) {
    while (n && running()) {
        if (!layout_ok()) {
            ++layout_faults_;
            // The time is used up although nothing sounds; otherwise these bytes would stay due
            // and all play at once when the layout became valid.
            clock_bytes_ += n;
            return;
        }
        // Registers may have moved since the last call, so the position is settled first; that
        // leaves it below the half's end, so the subtraction cannot wrap and each round takes at
        // least one byte.
        settle();
        uint32_t end = half_end();
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, end - cur_));
        emit(cur_, take);
        cur_ += take;
        clock_bytes_ += take;
        n -= take;
        // Raises the status bit as soon as the last byte of a half is played, not when the next
        // byte falls due.
        settle();
    }
}

}  // namespace steerwell::sim
