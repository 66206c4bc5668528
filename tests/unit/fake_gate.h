// A recording fake of the firmware gate for host unit tests.
//
// Install it in a test fixture; every OSAPI_ stub then lands in calls(), and answers come from
// per-service handlers (default: 0). The fixture also resets the runtime's shared state that a
// fresh image would start with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "host/osapi_host.h"

struct GateCall {
    uint32_t gate;
    uint32_t service;
    uintptr_t args[4];

    bool is(uint32_t g, uint32_t s) const { return gate == g && service == s; }
};

class FakeGate {
public:
    using Handler = std::function<uint32_t(const GateCall &)>;

    FakeGate() {
        current() = this;
        OSAPI_Host_SetGate(&FakeGate::dispatch);
    }
    ~FakeGate() {
        OSAPI_Host_SetGate(nullptr);
        current() = nullptr;
    }
    FakeGate(const FakeGate &) = delete;
    FakeGate &operator=(const FakeGate &) = delete;

    // Answer every call of (gate, service) with the handler's result.
    void on(uint32_t gate, uint32_t service, Handler handler) { handlers_[{gate, service}] = std::move(handler); }
    void answer(uint32_t gate, uint32_t service, uint32_t result) {
        on(gate, service, [result](const GateCall &) { return result; });
    }

    const std::vector<GateCall> &calls() const { return calls_; }
    void clear() { calls_.clear(); }

    // The (gate, service) pairs called, in order: the usual shape of an expectation.
    std::vector<std::pair<uint32_t, uint32_t>> services() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto &c : calls_) out.emplace_back(c.gate, c.service);
        return out;
    }

private:
    static FakeGate *&current() {
        static FakeGate *gate = nullptr;
        return gate;
    }
    static uint32_t dispatch(uint32_t gate, uint32_t service, const uintptr_t args[4]) {
        FakeGate *self = current();
        GateCall call{gate, service, {args[0], args[1], args[2], args[3]}};
        self->calls_.push_back(call);
        auto it = self->handlers_.find({gate, service});
        return it == self->handlers_.end() ? 0 : it->second(call);
    }

    std::vector<GateCall> calls_;
    std::map<std::pair<uint32_t, uint32_t>, Handler> handlers_;
};

constexpr uint32_t F0 = 0xF0;
constexpr uint32_t F1 = 0xF1;
