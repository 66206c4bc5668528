// The service calls an engine answered: how many, the last few for the report, and the run's
// observer. Every engine records each answered call here and nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "recent_calls.h"
#include "robot_engine.h"
#include "service_call.h"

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

    // The calls' part of a result: their number and the recent ones, oldest first.
    void fill(RunResult &result) const {
        result.service_calls = count_;
        result.recent_calls = recent_.oldest_first();
    }

private:
    RecentCalls recent_;
    std::function<void(const ServiceCall &)> observer_;
    uint64_t count_ = 0;
};

}  // namespace steerwell::sim
