// A debug target without an engine: registers, 64 KiB of memory at 0x200000, and a record of the
// breakpoints and watchpoints it was given.
#pragma once

#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "debug_target.h"

namespace steerwell::sim::gdb {

// Stands in for the debugged machine so that packet tests need no engine. Memory accesses and new
// breakpoints or watchpoints go through one range check, inside(), and a refused call returns
// false and leaves the state as it was. Tests preset and read the public fields directly to see
// what was asked of the target. Resuming runs nothing: it logs the mode and at once returns a stop
// made from it.
class FakeTarget : public DebugTarget {
public:
    static constexpr uint32_t kBase = 0x200000;
    std::array<uint32_t, kRegisterCount> regs{};
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
    std::set<uint32_t> breakpoints;
    std::set<std::tuple<uint32_t, uint32_t, WatchKind>> watches;
    std::vector<Resume> resumes;

    // The index is not checked here: n must lie in 0 to kRegisterCount - 1.
    uint32_t read_register(int n) override { return regs[static_cast<size_t>(n)]; }
    void write_register(int n, uint32_t value) override { regs[static_cast<size_t>(n)] = value; }
    bool read_memory(uint32_t address, uint8_t *out, uint32_t size) override {
        if (!inside(address, size)) return false;
        std::memcpy(out, memory.data() + (address - kBase), size);
        return true;
    }
    bool write_memory(uint32_t address, const uint8_t *data, uint32_t size) override {
        if (!inside(address, size)) return false;
        std::memcpy(memory.data() + (address - kBase), data, size);
        return true;
    }
    // Both bytes must be in memory, so 0x20fffe is the last address accepted. A duplicate is
    // refused too, as insert().second is then false.
    bool insert_breakpoint(uint32_t address) override { return inside(address, 2) && breakpoints.insert(address).second; }
    bool remove_breakpoint(uint32_t address) override { return breakpoints.erase(address) > 0; }
    bool insert_watchpoint(uint32_t address, uint32_t size, WatchKind kind) override {
        return inside(address, size) && watches.insert({address, size, kind}).second;
    }
    // Address, size and kind must all match the inserted entry.
    bool remove_watchpoint(uint32_t address, uint32_t size, WatchKind kind) override {
        return watches.erase({address, size, kind}) > 0;
    }
    TargetStop resume(Resume mode, bool, const std::function<bool()> &) override {
        resumes.push_back(mode);
        TargetStop stop;
        stop.event.kind = mode == Resume::Step ? DebugEvent::Kind::Step : DebugEvent::Kind::Breakpoint;
        return stop;
    }
    TargetCounts counts() override { return {1234, 5}; }
    void detach() override {
        breakpoints.clear();
        watches.clear();
    }

private:
    // Subtracting avoids an overflow in address + size, and the size test must come first or
    // 0x10000 - size could wrap. Four bytes at 0x20fffe fail, as 0xfffe > 0xfffc.
    static bool inside(uint32_t address, uint32_t size) {
        return address >= kBase && size <= 0x10000 && address - kBase <= 0x10000 - size;
    }
};

}  // namespace steerwell::sim::gdb
