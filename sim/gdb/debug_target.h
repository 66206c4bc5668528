// What the debugger server needs of an engine: registers, memory, breakpoints, watchpoints and a
// way to run until something stops it. Engines implement it; the server and its tests (with a
// fake target) need nothing else of them.
//
// NOTES
// - Registers are numbered as the target description lists them: r0..r12, sp, lr, pc (0..15)
//   and cpsr (16).
// - No breakpoint or watchpoint patches guest memory: a guest that reads its own code sees it.
// - resume() runs the guest and returns at the first of: a debug event (a breakpoint, the end of
//   a single step, a watched access, an interrupt from the debugger), or the engine's own stop
//   (RunResult: the application's exit, a guest fault, a limit, or the run's deadline, Paused).
//   A resume that returned Paused without a debug event is continued by calling resume() again
//   with fresh = false: the step in progress stays the same step.
#pragma once

#include <cstdint>
#include <functional>

#include "robot_engine.h"

namespace steerwell::sim::gdb {

constexpr int kRegisterCount = 17;
constexpr int kCpsrRegister = 16;

enum class Resume { Continue, Step };
enum class WatchKind { Write, Read, Access };

struct DebugEvent {
    enum class Kind { None, Breakpoint, Step, Watchpoint, Interrupt };
    Kind kind = Kind::None;
    uint32_t watch_address = 0;  // the watched address that was accessed
    WatchKind watch_kind = WatchKind::Write;
};

struct TargetStop {
    DebugEvent event;  // Kind::None: the engine stopped by itself (result)
    RunResult result;
};

// Counters of the run for the debugger's "monitor time".
struct TargetCounts {
    uint64_t instructions = 0;
    uint64_t service_calls = 0;
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;
    virtual uint32_t read_register(int n) = 0;
    virtual void write_register(int n, uint32_t value) = 0;
    // False when any byte of the range is not memory the debugger may touch.
    virtual bool read_memory(uint32_t address, uint8_t *out, uint32_t size) = 0;
    virtual bool write_memory(uint32_t address, const uint8_t *data, uint32_t size) = 0;
    // False when the address cannot hold one (or, for removal, holds none).
    virtual bool insert_breakpoint(uint32_t address) = 0;
    virtual bool remove_breakpoint(uint32_t address) = 0;
    // False when the range is not guest RAM.
    virtual bool insert_watchpoint(uint32_t address, uint32_t size, WatchKind kind) = 0;
    virtual bool remove_watchpoint(uint32_t address, uint32_t size, WatchKind kind) = 0;
    // interrupted is asked now and then while the guest runs; true stops it (Kind::Interrupt).
    virtual TargetStop resume(Resume mode, bool fresh, const std::function<bool()> &interrupted) = 0;
    virtual TargetCounts counts() = 0;
    // Drops every breakpoint and watchpoint and the debugger's hooks: the run goes on alone.
    virtual void detach() = 0;
};

// The signal numbers of the protocol (the debugger's own numbering, not the host's).
enum Signal : int {
    kSigInt = 2,
    kSigIll = 4,
    kSigTrap = 5,
    kSigKill = 9,
    kSigBus = 10,
    kSigSegv = 11,
    kSigSys = 12,
    kSigXcpu = 24,
};

// The signal a guest fault stops with.
int signal_of(FaultKind fault);

}  // namespace steerwell::sim::gdb
