// Exact fast-forward of waiting loops: finding a loop of service calls that provably repeats, and
// how far it may be skipped. Engine-neutral: an ARM engine feeds it the boundaries of its service
// calls and what it saw between them, and carries out the skips it plans.
//
// NOTES
// - Boundary: the moment right after a service call was answered (its result in the guest's
//   register, the clock moved on by the call's cost and sleep), before the guest runs on. The
//   engine hands over the call, the register file at that moment (r0..r15, CPSR) and the clock's
//   two counters there (instructions, and extra nanoseconds of service time and sleeps).
// - Candidate: the last P boundaries (P = 1..max_period) equal the P before them: same service,
//   arguments, guard word and result, same register file, and the same instructions and extra
//   time since the boundary before. Equal registers at equal points are not yet proof: RAM may be
//   changing (a counter in memory), which the registers do not show.
// - Proof: the engine watches one more period (Step::BeginProof): it notes what every byte a
//   guest store writes held before the period, and reports hardware windows, device-written
//   memory (the capture ring) and interrupts (frame callbacks). The period proves a fixed point
//   when its P boundaries again equal the period before, every stored byte holds at its end what
//   it held at its start (stores in between may differ: a stub's argument block on the stack is
//   written by each call of the period in turn), nothing was reported,
//   and every service in it is one the model declares repeatable (answering it again with the
//   same arguments leaves every device as it was) with an answer that stays the same up to a time
//   the model gives. Then the state at the period's end is the state at its start: executing it
//   again runs the same period again, and so on until something outside the guest changes.
// - Skip: whole periods, keeping one period of margin before the first horizon the engine names
//   (the next deadline, camera frame, radio event, audio half, the time limit; the model's
//   stable-until time of every call in the period) and before the instruction limit. Stopping
//   short is always exact: the rest is executed.
// - Cost off a cycle: the detector first compares calls alone (service, arguments, guard,
//   result, and the instructions and extra time between them): one hash of each boundary and one
//   comparison per candidate period length against a running count, no allocation, and the engine
//   reads no registers. Only once the calls repeat does it ask for the register file
//   (wants_registers()) and look for the full candidate. A failed proof, or calls that repeat
//   while the registers do not (a loop that counts in a register), back off: the next attempt
//   waits twice as many boundaries as the last (up to 2^16), so a loop that counts pays rarely;
//   the back-off belongs to that loop (its calls), another loop is tried at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "service_call.h"
#include "virtual_clock.h"

namespace steerwell::sim {

using RegisterFile = std::array<uint32_t, 17>;  // r0..r15, CPSR

struct Boundary {
    ServiceCall call;         // as answered (result filled in)
    RegisterFile registers{};  // after the answer; only read while wants_registers()
    uint64_t instructions = 0;  // the clock's instruction count at the boundary
    uint64_t extra_ns = 0;      // the clock's service time and sleeps at the boundary
    bool repeatable = false;     // the model: answering it again changes no device
    uint64_t stable_until_ns = 0;  // the model: the same answer to the same call up to this time
};

// What one skip covers: periods whole periods of calls_per_period calls each.
struct Skip {
    uint64_t periods = 0;
    uint32_t calls_per_period = 0;
    uint64_t instructions_per_period = 0;
    uint64_t extra_ns_per_period = 0;
    uint64_t calls() const { return periods * calls_per_period; }
    uint64_t instructions() const { return periods * instructions_per_period; }
    uint64_t extra_ns() const { return periods * extra_ns_per_period; }
};

// The limits a skip must stay short of, from the engine and the model.
struct Horizon {
    uint64_t time_ns = UINT64_MAX;       // first moment anything outside the guest can change
    uint64_t instructions = UINT64_MAX;  // the instruction limit
};

class FastForward {
public:
    static constexpr size_t kMaxPeriod = 16;

    enum class Step {
        Nothing,     // go on executing
        BeginProof,  // watch the next period: stores, hardware, interrupts (see NOTES)
        EndProof,    // stop watching: the proof failed
        Proven,      // stop watching: plan() gives the skip
    };

    explicit FastForward(size_t max_period = kMaxPeriod);

    // At every boundary, in order.
    Step at_boundary(const Boundary &b);
    // Whether the next boundary must carry the register file.
    bool wants_registers() const { return with_registers_; }
    // During a proof: something that breaks it (a store that changed memory, a hardware access,
    // device-written memory read, an interrupt, a stop of the run).
    void spoil() { spoiled_ = true; }
    bool proving() const { return proving_; }

    // After Proven, at that boundary: the skip that keeps a period's margin before the horizon,
    // on a clock of this rate; nullopt when not even one period fits. The detector starts
    // watching afresh either way.
    std::optional<Skip> plan(const Horizon &horizon, uint64_t core_clock_hz);
    // After Proven: the engine found the proof void after all (memory not as it was); backs off
    // as a failed proof does.
    void reject();
    // The proven period's calls, oldest first, as they were answered (for the trace and the
    // model's counters). Valid until the next at_boundary().
    const std::vector<Boundary> &period() const { return period_; }
    // After a skip the engine carries out, or any jump of the clock or state the detector did not
    // see (a frame callback, a pause, a restore): forget the history.
    void reset();

private:
    struct Entry {
        Boundary b;
        uint64_t hash = 0;       // what makes two boundaries equal
        uint64_t call_hash = 0;  // the same without the registers
        uint64_t d_instructions = 0;
        uint64_t d_extra_ns = 0;
    };
    static constexpr size_t kRing = 64;  // a power of two above 2 * kMaxPeriod + 1
    const Entry &back(size_t i) const { return ring_[(head_ - 1 - i) & (kRing - 1)]; }
    bool same(const Entry &a, const Entry &b) const;
    void push(const Boundary &b);
    size_t candidate();
    void clear_history();
    // Calls alone: the smallest P whose last P calls equal the P before by hash; 0: none.
    size_t calls_repeat(const Boundary &b);
    uint64_t calls_signature(size_t period) const;  // which loop, by its calls
    bool still_in_failed_loop(const Boundary &b);
    static uint64_t call_hash(const Boundary &b, uint64_t d_instructions, uint64_t d_extra_ns);
    void back_off(uint64_t signature, size_t period);

    size_t max_period_;
    std::array<Entry, kRing> ring_{};     // the last boundaries
    std::array<uint64_t, kRing> hashes_{};  // their hashes, side by side for the per-P comparison
    size_t head_ = 0;          // where the next boundary goes (masked on use)
    size_t count_ = 0;         // boundaries in the ring (up to kRing)
    // Per P: boundaries in a row whose hash equals the one P before (a candidate is then compared
    // in full: a hash alone never proves anything).
    std::array<uint32_t, kMaxPeriod + 1> run_{};
    // The same for calls alone, before the registers are asked for: hashes only.
    std::array<uint64_t, kRing> call_hashes_{};
    std::array<uint32_t, kMaxPeriod + 1> call_run_{};
    uint64_t calls_seen_ = 0;
    uint64_t last_instructions_ = 0, last_extra_ns_ = 0;
    std::array<uint64_t, kMaxPeriod> loop_calls_{};    // the call hashes of the loop being compared
    size_t loop_count_ = 0;
    std::array<uint64_t, kMaxPeriod> failed_calls_{};  // ... of the loop backing off
    size_t failed_count_ = 0;

    bool with_registers_ = false;  // the calls repeat: now the registers must too
    uint64_t registers_since_ = 0;  // boundary at which they were first asked for
    bool proving_ = false;
    bool spoiled_ = false;
    size_t proof_period_ = 0;
    size_t proof_seen_ = 0;
    uint64_t proof_stable_until_ = UINT64_MAX;
    bool proven_ = false;
    uint64_t quiet_until_ = 0;  // boundaries to wait before the next proof of the failed loop
    uint64_t failed_signature_ = 0;
    uint64_t registers_signature_ = 0;  // the loop whose registers are being compared
    uint32_t failures_ = 0;
    uint64_t boundaries_ = 0;
    std::vector<Boundary> period_;
};

}  // namespace steerwell::sim
