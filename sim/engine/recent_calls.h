// The last few service calls of a run, for the report at its end: a fixed ring, so keeping them
// costs a copy per call and never an allocation.
#pragma once

#include <cstddef>
#include <vector>

#include "service_call.h"

namespace steerwell::sim {

class RecentCalls {
public:
    explicit RecentCalls(size_t capacity) : capacity_(capacity) { ring_.reserve(capacity); }

    void add(const ServiceCall &call) {
        if (!capacity_) return;
        if (ring_.size() < capacity_) {
            ring_.push_back(call);
        } else {
            ring_[next_] = call;
        }
        if (++next_ == capacity_) next_ = 0;  // not a modulo: this runs on every call
    }

    size_t capacity() const { return capacity_; }

    std::vector<ServiceCall> oldest_first() const {
        // Once the ring is full, the oldest call is the next to be overwritten.
        std::vector<ServiceCall> out;
        const size_t first = ring_.size() < capacity_ ? 0 : next_;
        for (size_t i = 0; i < ring_.size(); ++i) out.push_back(ring_[(first + i) % ring_.size()]);
        return out;
    }

private:
    size_t capacity_;
    std::vector<ServiceCall> ring_;
    size_t next_ = 0;
};

}  // namespace steerwell::sim
