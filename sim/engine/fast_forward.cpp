#include "fast_forward.h"

#include <algorithm>

namespace steerwell::sim {
namespace {

constexpr uint64_t kMaxQuiet = uint64_t{1} << 16;

// FNV-1a over the words that make two boundaries equal.
class Hash {
public:
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h_ ^= (v >> (8 * i)) & 0xFF;
            h_ *= 0x100000001B3ull;
        }
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace

FastForward::FastForward(size_t max_period)
    : max_period_(std::clamp<size_t>(max_period, 1, kMaxPeriod)), ring_(2 * max_period_ + 1) {}

bool FastForward::same(const Entry &a, const Entry &b) const {
    const ServiceCall &x = a.b.call, &y = b.b.call;
    return a.hash == b.hash && x.gate == y.gate && x.number == y.number && x.args == y.args && x.guard == y.guard &&
           x.result == y.result && (!with_registers_ || a.b.registers == b.b.registers) &&
           a.d_instructions == b.d_instructions && a.d_extra_ns == b.d_extra_ns;
}

void FastForward::push(const Boundary &b) {
    Entry e;
    e.b = b;
    if (count_) {
        const Entry &last = back(0);
        e.d_instructions = b.instructions - last.b.instructions;
        e.d_extra_ns = b.extra_ns - last.b.extra_ns;
    }
    Hash h;
    h.add(b.call.gate);
    h.add(b.call.number);
    for (uint32_t a : b.call.args) h.add(a);
    h.add(b.call.guard);
    h.add(b.call.result);
    h.add(e.d_instructions);
    h.add(e.d_extra_ns);
    e.call_hash = h.value();
    if (with_registers_) {
        for (uint32_t r : b.registers) h.add(r);
    }
    e.hash = h.value();

    ring_[head_] = e;
    head_ = (head_ + 1) % ring_.size();
    count_ = std::min(count_ + 1, ring_.size());
    ++boundaries_;
    // The first boundary after a reset has no delta of its own: nothing is compared with it.
    for (size_t p = 1; p <= max_period_; ++p) {
        run_[p] = count_ > p + 1 && same(back(0), back(p)) ? run_[p] + 1 : 0;
    }
}

size_t FastForward::candidate() const {
    for (size_t p = 1; p <= max_period_; ++p) {
        if (run_[p] >= p) return p;
    }
    return 0;
}

FastForward::Step FastForward::at_boundary(const Boundary &b) {
    push(b);
    if (proving_) {
        ++proof_seen_;
        proof_stable_until_ = std::min(proof_stable_until_, b.stable_until_ns);
        const bool holds = !spoiled_ && b.repeatable && run_[proof_period_] >= proof_period_ + proof_seen_;
        if (!holds) {
            proving_ = false;
            back_off(signature(proof_period_), proof_period_);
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
    if (p) {
        // A loop that failed lately waits out its back-off; another loop is tried at once.
        const uint64_t sig = signature(p);
        if (sig == failed_signature_ && boundaries_ < quiet_until_) return Step::Nothing;
        if (sig != failed_signature_) failures_ = 0;
    }
    if (!with_registers_) {
        // The calls repeat: compare the registers from here on, on a fresh history.
        if (p) {
            registers_signature_ = signature(p);
            clear_history();
            with_registers_ = true;
            registers_since_ = boundaries_;
        }
        return Step::Nothing;
    }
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

uint64_t FastForward::signature(size_t p) const {
    // The same loop entered at another call gives the same sum.
    uint64_t sum = 0;
    for (size_t i = 0; i < p && i < count_; ++i) sum += back(i).call_hash;
    return sum;
}

void FastForward::back_off(uint64_t signature, size_t period) {
    failed_signature_ = signature;
    ++failures_;
    quiet_until_ = boundaries_ + std::min<uint64_t>(uint64_t{period} << std::min<uint32_t>(failures_, 16), kMaxQuiet);
    clear_history();
    with_registers_ = false;
}

void FastForward::reject() {
    if (!proven_) return;
    proven_ = false;
    back_off(signature(period_.size()), period_.size());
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
}

void FastForward::reset() {
    clear_history();
    with_registers_ = false;
    proving_ = false;
    spoiled_ = false;
}

}  // namespace steerwell::sim
