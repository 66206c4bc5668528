// One trap through the firmware gate, as any engine records it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace steerwell::sim {

struct ServiceCall {
    uint32_t gate = 0;
    uint32_t number = 0;
    std::array<uint32_t, 4> args{};  // the argument block, argument 1 first
    uint32_t guard = 0;              // the guard word handed over with the trap
    uint64_t instructions = 0;       // instructions executed up to and including the trap
    uint64_t time_ns = 0;            // virtual time when the call was made
    uint32_t result = 0;             // the word handed back
};

enum class ServiceOutcome {
    Continue,  // result goes back to the guest
    Exit,      // the guest handed control back to the firmware
    Fault,     // the guest broke the gate's contract: the run ends
};

enum class ServiceFault {
    None,
    UnknownService,  // no such number on the gate, or no such gate
    BadAddress,      // an address argument that is not guest RAM
};

struct ServiceAnswer {
    ServiceOutcome outcome = ServiceOutcome::Continue;
    ServiceFault fault_kind = ServiceFault::None;
    std::string fault;          // what the guest did wrong
    uint32_t fault_address = 0;  // the address argument that did not hold, when there is one
    bool has_fault_address = false;
};

}  // namespace steerwell::sim
