// What every engine of the virtual robot offers a run: the engines for the ARM image and the
// native one (an application built for the host) answer the same calls and report the same way.
// An engine is a folder that implements RobotEngine; what it shares with the others (the report,
// the recent calls, the frame-callback bookkeeping) is in this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "execution_observer.h"
#include "service_call.h"

namespace steerwell::sim {

// The frame callbacks of a run so far.
struct FrameStats {
    uint64_t delivered = 0;             // callbacks that returned
    uint64_t overruns = 0;              // ... of them longer than a frame period
    uint64_t instructions_total = 0;    // in all callbacks
    uint64_t instructions_last = 0;
    uint64_t instructions_min = 0;
    uint64_t instructions_max = 0;
};

// What fast-forward skipped in a run so far (an engine that does not skip: all zero).
struct SkipTotals {
    uint64_t skips = 0;         // stretches skipped
    uint64_t periods = 0;       // whole periods of a loop in them
    uint64_t calls = 0;         // service calls in them
    uint64_t instructions = 0;
    uint64_t time_ns = 0;       // virtual time they covered
};

enum class StopReason {
    Exit,              // OSAPI_Exit
    GuestFault,        // the guest broke a rule: see FaultKind
    InstructionLimit,  // max_instructions reached at a block boundary
    TimeLimit,         // max_time_ns of virtual time reached at a block boundary
    Paused,            // the deadline of set_deadline reached: run() again resumes
    HostError,         // the emulator itself failed
};

enum class FaultKind {
    None,
    UnmappedRead,
    UnmappedWrite,
    UnmappedFetch,         // pc outside RAM and outside every window
    ProtectedAccess,       // pc inside a hardware window, or another access RAM does not allow
    UnalignedAccess,
    UndefinedInstruction,  // also every ARMv5 instruction
    CpuException,          // any other processor exception
    UnknownGate,
    WrongGuardWord,
    UnknownService,
    BadServiceArgument,    // an address handed to a service that is not guest RAM
    FrameOverrun,          // frame callbacks too long, or one that does not return
};

const char *to_string(StopReason reason);
const char *to_string(FaultKind kind);
// The guest fault of a service the model refused.
FaultKind fault_kind_of(const ServiceAnswer &answer);

struct RunResult {
    StopReason reason = StopReason::HostError;
    FaultKind fault = FaultKind::None;
    std::string message;
    uint32_t pc = 0;
    std::optional<uint32_t> fault_address;
    uint64_t instructions = 0;  // completed; a faulting instruction does not count, an answered trap does
    uint64_t time_ns = 0;
    uint64_t service_calls = 0;
    std::vector<ServiceCall> recent_calls;  // oldest first
};

// The start of every engine's run(): after a pause the run goes on with a fresh result (true);
// after any other stop it does not (false), and run() returns that result again.
inline bool resume_run(bool &stopped, RunResult &result) {
    if (!stopped) return true;
    if (result.reason != StopReason::Paused) return false;
    stopped = false;
    result = RunResult{};
    return true;
}

// The report printed at the end of a run: reason, pc, fault address, the last service calls.
std::string format_report(const RunResult &result);
std::string format_call(const ServiceCall &call);

class RobotEngine {
public:
    virtual ~RobotEngine() = default;
    // Runs until the application exits, a fault, a limit or the deadline (Paused). After Paused,
    // run() goes on where it stopped; after any other reason it returns that result again.
    virtual RunResult run() = 0;
    // Pause at the first point at or after this virtual time where the engine can stop the
    // application (a block boundary, or a service call for the native engine); UINT64_MAX: never.
    virtual void set_deadline(uint64_t time_ns) = 0;
    // Called after every answered service call.
    virtual void set_call_observer(std::function<void(const ServiceCall &)> observer) = 0;
    virtual const FrameStats &frame_stats() const = 0;
    virtual SkipTotals skipped() const { return {}; }
    // The engine's name as summary.json and the report give it: "unicorn", "jit", "native".
    virtual const char *name() const = 0;
    // Installs (or with nullptr removes) the observer of the guest code the engine runs and says
    // what it will be told (execution_observer.h); an engine without guest code tells nothing.
    virtual ExecutionDetail set_execution_observer(ExecutionObserver *) { return ExecutionDetail::None; }
};

}  // namespace steerwell::sim
