// The service calls an engine answered: how many, the last few for the report, and the run's
// observer. Every engine records each answered call here and nowhere else.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>
#include <functional>
#include <utility>

#include "recent_calls.h"
#include "robot_engine.h"
#include "service_call.h"
#include "virtual_clock.h"

namespace steerwell::sim {

class CallLog {
public:
    explicit CallLog(size_t recent) : recent_(recent) {}

    void set_observer(std::function<void(const ServiceCall &)> observer) { observer_ = std::move(observer); }

    // After the call was answered; the observer's exceptions reach the engine.
    void add(const ServiceCall &call) {
        ++count_;
        recent_.add(call);
        if (observer_) observer_(call);
    }

    uint64_t count() const { return count_; }
    bool observed() const { return static_cast<bool>(observer_); }

    // Calls a fast-forward skipped: periods more runs of period, each shifted by one period's
    // instructions and time. Counted; the last of them go to the recent calls as the run would
    // have answered them. The observer is not told (an engine does not skip while one is set).
    void add_repeated(const std::vector<ServiceCall> &period, uint64_t periods, uint64_t period_instructions,
                      uint64_t period_ns) {
        const uint64_t calls = periods * period.size();
        count_ += calls;
        const uint64_t shown = std::min<uint64_t>(calls, recent_.capacity());
        for (uint64_t i = calls - shown; i < calls; ++i) {
            ServiceCall c = period[i % period.size()];
            const uint64_t k = i / period.size() + 1;
            c.instructions += k * period_instructions;
            c.time_ns += k * period_ns;
            recent_.add(c);
        }
    }

    // The calls' part of a result: their number and the recent ones, oldest first.
    void fill(RunResult &result) const {
        result.service_calls = count_;
        result.recent_calls = recent_.oldest_first();
    }

    // The end of every engine's run(): the counts, the clock and the calls in the result.
    void end_run(RunResult &result, uint64_t instructions, VirtualClock &clock) const {
        result.instructions = instructions;
        clock.set_instructions(instructions);
        result.time_ns = clock.now_ns();
        fill(result);
    }

private:
    RecentCalls recent_;
    std::function<void(const ServiceCall &)> observer_;
    uint64_t count_ = 0;
};

}  // namespace steerwell::sim
