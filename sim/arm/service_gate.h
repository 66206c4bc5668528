// The firmware's service gate as every ARM engine answers it: what a swi hands over, and the
// faults a trap or the model's answer ends in. The engines only read and write the registers.
//
// NOTES
// - A trap: gate = the swi's immediate (0xF0 or 0xF1), r1 = service, r2 = the argument block
//   (four words in guest memory, word-aligned), r3 = the guard word. Checked in that order: another
//   gate (UnknownGate), another guard word (WrongGuardWord), a block that is not word-aligned RAM
//   (BadServiceArgument).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "guest_memory.h"
#include "robot_engine.h"
#include "service_call.h"

namespace steerwell::sim {

struct GateFault {
    FaultKind kind = FaultKind::None;
    std::string message;
    std::optional<uint32_t> address;
};

// Fills call (gate, number, guard, args) from a trap; the fault when it does not hold.
std::optional<GateFault> read_trap(uint32_t gate, uint32_t r1, uint32_t r2, uint32_t r3, GuestMemory &memory,
                                   uint32_t guard_word, ServiceCall &call);
// The fault of a call whose guard word is not guard_word (a stub's, answered at its entry).
std::optional<GateFault> guard_fault(const ServiceCall &call, uint32_t guard_word);
// The fault of a call the model refused.
GateFault refused(const ServiceAnswer &answer);

}  // namespace steerwell::sim
