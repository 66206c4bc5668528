/*
 * Turns a proven repetition of a guest loop into one jump of the clock and the counters. step()
 * hands the boundary in scratch_ to the detector; during a proof note_store() collects the bytes
 * about to be overwritten, and memory_as_before() must find them unchanged before skip() acts. A
 * changed byte rejects the proof, and the guest simply runs on.
 */
#include "loop_skipper.h"

#include <algorithm>

namespace steerwell::sim {

uint64_t LoopSkipper::step(const std::function<Limits()> &limits) {
    switch (ff_.at_boundary(scratch_)) {
    case FastForward::Step::BeginProof:
        stored_.clear();
        return 0;
    case FastForward::Step::Proven:
        if (!memory_as_before()) {
            ff_.reject();
            return 0;
        }
        return skip(limits());
    default:
        return 0;
    }
}

void LoopSkipper::note_store(uint32_t address, const uint8_t *before, uint32_t size) {
    // try_emplace keeps the first value seen for a byte: if 5 is overwritten by 6 and then by 7,
    // stored_ still holds 5.
    for (uint32_t i = 0; i < size; ++i) stored_.try_emplace(address + i, before[i]);
    if (stored_.size() > kMaxWatchedBytes) ff_.spoil();
}

bool LoopSkipper::memory_as_before() {
    for (const auto &[address, held] : stored_) {
        uint8_t now = 0;
        if (!memory_.read(address, &now, 1) || now != held) return false;
    }
    return true;
}

uint64_t LoopSkipper::skip(const Limits &limits) {
    VirtualClock &clock = model_.clock();
    Horizon h;
    h.time_ns = std::min({limits.deadline_ns, limits.time_limit_ns, limits.frame_due_ns, model_.next_device_change_ns()});
    h.instructions = limits.max_instructions;
    std::optional<Skip> s = ff_.plan(h, clock.core_clock_hz());
    if (!s) return 0;
    // The trace's limit must fall on a call that runs.
    const uint64_t room = model_.trace_room();
    // With room for 10 calls and 4 calls per period, at most 10 / 4 = 2 periods are skipped.
    if (room != UINT64_MAX) s->periods = std::min<uint64_t>(s->periods, room / s->calls_per_period);
    if (!s->periods) return 0;

    period_calls_.clear();
    for (const Boundary &b : ff_.period()) period_calls_.push_back(b.call);
    const uint64_t t0 = clock.now_ns();
    // One period is added alone to measure its length on the clock, then the remainder; with zero
    // periods that subtraction would go wrong, hence the return above.
    clock.advance(s->extra_ns_per_period);
    clock.set_instructions(clock.instructions() + s->instructions_per_period);
    const uint64_t period_ns = clock.now_ns() - t0;
    clock.advance(s->extra_ns() - s->extra_ns_per_period);
    clock.set_instructions(clock.instructions() + s->instructions() - s->instructions_per_period);

    model_.count_repeated_calls(period_calls_, s->periods, s->instructions_per_period, period_ns);
    calls_.add_repeated(period_calls_, s->periods, s->instructions_per_period, period_ns);
    ++totals_.skips;
    totals_.periods += s->periods;
    totals_.calls += s->calls();
    totals_.instructions += s->instructions();
    totals_.time_ns += clock.now_ns() - t0;
    return s->instructions();
}

}  // namespace steerwell::sim
