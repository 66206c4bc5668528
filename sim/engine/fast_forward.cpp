#include "fast_forward.h"

#include <algorithm>

namespace steerwell::sim {
namespace {

constexpr uint64_t kMaxQuiet = uint64_t{1} << 16;

// A fast mix of the words that make two boundaries equal (the per-call cost is what a run that
// never repeats pays); equal hashes are always checked field by field.
class Hash {
public:
    void add(uint64_t v) {
        h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 29;
    }
    void add(uint32_t hi, uint32_t lo) { add((uint64_t{hi} << 32) | lo); }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0x243F6A8885A308D3ull;
};

}  // namespace

FastForward::FastForward(size_t max_period) : max_period_(std::clamp<size_t>(max_period, 1, kMaxPeriod)) {}

bool FastForward::same(const Entry &a, const Entry &b) const {
    const ServiceCall &x = a.b.call, &y = b.b.call;
    return a.hash == b.hash && x.gate == y.gate && x.number == y.number && x.args == y.args && x.guard == y.guard &&
           x.result == y.result && a.b.registers == b.b.registers &&
           a.d_instructions == b.d_instructions && a.d_extra_ns == b.d_extra_ns;
}

void FastForward::push(const Boundary &b) {
    const uint64_t d_instructions = b.instructions - last_instructions_;
    const uint64_t d_extra_ns = b.extra_ns - last_extra_ns_;
    last_instructions_ = b.instructions;
    last_extra_ns_ = b.extra_ns;
    Entry &e = ring_[head_ & (kRing - 1)];
    e.b = b;
    e.d_instructions = d_instructions;
    e.d_extra_ns = d_extra_ns;
    e.call_hash = call_hash(b, d_instructions, d_extra_ns);
    Hash h;
    h.add(e.call_hash);
    for (size_t i = 0; i + 1 < b.registers.size(); i += 2) h.add(b.registers[i], b.registers[i + 1]);
    h.add(b.registers.back());
    e.hash = h.value();
    hashes_[head_ & (kRing - 1)] = e.hash;
    ++head_;
    count_ = std::min(count_ + 1, kRing);
    // The first boundary after a reset has no delta of its own: nothing is compared with it.
    for (size_t p = 1; p <= max_period_; ++p) {
        const bool equal = count_ > p + 1 && hashes_[(head_ - 1 - p) & (kRing - 1)] == e.hash;
        run_[p] = equal ? run_[p] + 1 : 0;
    }
}

size_t FastForward::candidate() {
    for (size_t p = 1; p <= max_period_; ++p) {
        if (run_[p] < p) continue;
        // Equal hashes: now field by field, the last p boundaries against the p before them.
        bool all = true;
        for (size_t i = 0; i < p && all; ++i) all = same(back(i), back(i + p));
        if (all) return p;
        run_[p] = 0;
    }
    return 0;
}

uint64_t FastForward::call_hash(const Boundary &b, uint64_t d_instructions, uint64_t d_extra_ns) {
    Hash h;
    h.add(b.call.gate, b.call.number);
    h.add(b.call.args[0], b.call.args[1]);
    h.add(b.call.args[2], b.call.args[3]);
    h.add(b.call.guard, b.call.result);
    h.add(d_instructions);
    h.add(d_extra_ns);
    return h.value();
}

size_t FastForward::calls_repeat(const Boundary &b) {
    const uint64_t h = call_hash(b, b.instructions - last_instructions_, b.extra_ns - last_extra_ns_);
    last_instructions_ = b.instructions;
    last_extra_ns_ = b.extra_ns;
    // The first boundary after a reset has no delta of its own: nothing is compared with it.
    size_t found = 0;
    for (size_t p = max_period_; p >= 1; --p) {
        const uint32_t equal = calls_seen_ > p && call_hashes_[(calls_seen_ - p) & (kRing - 1)] == h;
        call_run_[p] = (call_run_[p] + 1) * equal;
        if (call_run_[p] >= p) found = p;
    }
    call_hashes_[calls_seen_ & (kRing - 1)] = h;
    ++calls_seen_;
    return found;
}

uint64_t FastForward::calls_signature(size_t p) const {
    // The same loop entered at another call gives the same sum.
    uint64_t sum = 0;
    for (size_t i = 1; i <= p && i <= calls_seen_; ++i) sum += call_hashes_[(calls_seen_ - i) & (kRing - 1)];
    return sum;
}

bool FastForward::still_in_failed_loop(const Boundary &b) {
    const uint64_t h = call_hash(b, b.instructions - last_instructions_, b.extra_ns - last_extra_ns_);
    last_instructions_ = b.instructions;
    last_extra_ns_ = b.extra_ns;
    if (std::find(failed_calls_.begin(), failed_calls_.begin() + failed_count_, h) != failed_calls_.begin() + failed_count_) {
        return true;
    }
    // A call of another kind: the loop is left, and whatever comes next is tried at once.
    quiet_until_ = 0;
    failures_ = 0;
    calls_seen_ = 0;
    call_run_.fill(0);
    return false;
}

FastForward::Step FastForward::at_boundary(const Boundary &b) {
    ++boundaries_;
    if (!with_registers_) {
        // While a failed loop backs off, one hash and a look at its few calls is all it costs.
        if (boundaries_ < quiet_until_ && still_in_failed_loop(b)) return Step::Nothing;
        // Calls alone, a hash each and nothing copied, until they repeat.
        const size_t p = calls_repeat(b);
        if (!p) return Step::Nothing;
        // Compare the registers from here on, on a fresh history.
        registers_signature_ = calls_signature(p);
        loop_count_ = p;
        for (size_t i = 0; i < p; ++i) loop_calls_[i] = call_hashes_[(calls_seen_ - 1 - i) & (kRing - 1)];
        clear_history();
        with_registers_ = true;
        registers_since_ = boundaries_;
        return Step::Nothing;
    }
    push(b);
    if (proving_) {
        ++proof_seen_;
        proof_stable_until_ = std::min(proof_stable_until_, b.stable_until_ns);
        const bool holds = !spoiled_ && b.repeatable && run_[proof_period_] >= proof_period_ + proof_seen_ &&
                           same(back(0), back(proof_period_));
        if (!holds) {
            proving_ = false;
            back_off(registers_signature_, proof_period_);
            return Step::EndProof;
        }
        if (proof_seen_ < proof_period_) return Step::Nothing;
        proving_ = false;
        proven_ = true;
        period_.clear();
        for (size_t i = proof_period_; i-- > 0;) period_.push_back(back(i).b);
        return Step::Proven;
    }
    const size_t p = candidate();
    if (!p) {
        // Three periods of the longest length and still no equal registers: they count.
        if (boundaries_ - registers_since_ > 3 * max_period_ + 1) back_off(registers_signature_, max_period_);
        return Step::Nothing;
    }
    for (size_t i = 0; i < p; ++i) {
        if (!back(i).b.repeatable) return Step::Nothing;
    }
    proving_ = true;
    spoiled_ = false;
    proof_period_ = p;
    proof_seen_ = 0;
    proof_stable_until_ = UINT64_MAX;
    return Step::BeginProof;
}

void FastForward::back_off(uint64_t signature, size_t period) {
    if (signature != failed_signature_) failures_ = 0;
    failed_signature_ = signature;
    failed_calls_ = loop_calls_;
    failed_count_ = loop_count_;
    ++failures_;
    quiet_until_ = boundaries_ + std::min<uint64_t>(uint64_t{period} << std::min<uint32_t>(failures_, 16), kMaxQuiet);
    clear_history();
    with_registers_ = false;
}

void FastForward::reject() {
    if (!proven_) return;
    proven_ = false;
    back_off(registers_signature_, period_.size());
}

std::optional<Skip> FastForward::plan(const Horizon &horizon, uint64_t core_clock_hz) {
    if (!proven_) return std::nullopt;
    proven_ = false;
    failures_ = 0;
    Skip s;
    s.calls_per_period = static_cast<uint32_t>(period_.size());
    const Entry &now = back(0), &start = back(period_.size());
    s.instructions_per_period = now.b.instructions - start.b.instructions;
    s.extra_ns_per_period = now.b.extra_ns - start.b.extra_ns;
    const uint64_t at_instructions = now.b.instructions, at_extra_ns = now.b.extra_ns;
    reset();
    if (s.instructions_per_period == 0 && s.extra_ns_per_period == 0) return std::nullopt;

    const uint64_t until_ns = std::min(horizon.time_ns, proof_stable_until_);
    // Where the clock stands after k more periods.
    auto after = [&](uint64_t k, uint64_t &instructions, uint64_t &time_ns) {
        VirtualClock c(core_clock_hz);
        instructions = at_instructions + k * s.instructions_per_period;
        c.set_instructions(instructions);
        c.advance(at_extra_ns + k * s.extra_ns_per_period);
        time_ns = c.now_ns();
    };
    // k periods may be skipped when k + 1 still end before every horizon (one period of margin).
    auto fits = [&](uint64_t k) {
        uint64_t instructions = 0, time_ns = 0;
        after(k + 1, instructions, time_ns);
        return time_ns < until_ns && instructions < horizon.instructions;
    };
    // Periods to search: none that could overflow the counters; without any horizon (a run with
    // no limit at all) a skip still ends after 2^20 periods, and the next one follows.
    const bool unbounded = until_ns == UINT64_MAX && horizon.instructions == UINT64_MAX;
    uint64_t hi = unbounded ? uint64_t{1} << 20 : uint64_t{1} << 40;
    hi = std::min(hi, UINT64_MAX / 4 / std::max<uint64_t>(1, s.instructions_per_period));
    hi = std::min(hi, UINT64_MAX / 4 / std::max<uint64_t>(1, s.extra_ns_per_period));
    if (hi < 2 || !fits(1)) return std::nullopt;
    uint64_t lo = 1;
    while (lo + 1 < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    s.periods = lo;
    return s;
}

void FastForward::clear_history() {
    count_ = 0;
    head_ = 0;
    run_.fill(0);
    calls_seen_ = 0;
    call_run_.fill(0);
}

void FastForward::reset() {
    clear_history();
    with_registers_ = false;
    proving_ = false;
    spoiled_ = false;
}

}  // namespace steerwell::sim
