// A fake memory-mapped bus for host unit tests: 32-bit registers by address, each read and write
// recorded in order. Install it in a fixture (one at a time); an address never written reads as
// the value given to set(), or 0.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "host/osapi_host.h"

struct BusAccess {
    bool write;
    uint32_t addr;
    uint32_t value;  // the value read or written

    bool operator==(const BusAccess &o) const { return write == o.write && addr == o.addr && value == o.value; }
};

class FakeBus {
public:
    FakeBus() {
        current() = this;
        OSAPI_Host_SetBus(&kBus);
    }
    ~FakeBus() {
        OSAPI_Host_SetBus(nullptr);
        current() = nullptr;
    }
    FakeBus(const FakeBus &) = delete;
    FakeBus &operator=(const FakeBus &) = delete;

    // Sets a register without recording an access: what the hardware held before the test.
    void set(uint32_t addr, uint32_t value) { regs_[addr] = value; }
    uint32_t get(uint32_t addr) const {
        auto it = regs_.find(addr);
        return it == regs_.end() ? 0 : it->second;
    }

    const std::vector<BusAccess> &accesses() const { return accesses_; }
    void clear() { accesses_.clear(); }

private:
    static FakeBus *&current() {
        static FakeBus *bus = nullptr;
        return bus;
    }
    static uint32_t read32(uint32_t addr) {
        FakeBus *self = current();
        const uint32_t v = self->get(addr);
        self->accesses_.push_back({false, addr, v});
        return v;
    }
    static void write32(uint32_t addr, uint32_t value) {
        FakeBus *self = current();
        self->regs_[addr] = value;
        self->accesses_.push_back({true, addr, value});
    }
    // No memory behind any address: the LED and registers need none.
    static void *ptr(uint32_t) { return nullptr; }

    static constexpr OSAPI_HostBus kBus{&FakeBus::read32, &FakeBus::write32, &FakeBus::ptr};

    std::map<uint32_t, uint32_t> regs_;
    std::vector<BusAccess> accesses_;
};
