/*
 * Turns the registers of a swi into a ServiceCall and words the faults that can end one. read_trap
 * checks gate, guard word and argument block in turn and returns the first fault, or nullopt once
 * the call is complete. guard_fault stands apart so that a call built without a trap gets the same
 * check and message.
 */
#include "service_gate.h"
#include "text_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace steerwell::sim {
namespace {

// How a fault report names the call it stopped.
std::string service_name(uint32_t number, uint32_t gate) {
    char text[48];
    std::snprintf(text, sizeof text, "service %" PRIu32 " on gate 0x%02" PRIX32, number, gate);
    return text;
}

}  // namespace

std::optional<GateFault> read_trap(uint32_t gate, uint32_t r1, uint32_t r2, uint32_t r3, GuestMemory &memory,
                                   uint32_t guard_word, ServiceCall &call) {
    // These are filled before any check, because guard_fault reads them and its message names
    // them. On a fault, args is left as the caller had it.
    call.gate = gate;
    call.number = r1;
    call.guard = r3;
    if (gate != 0xF0 && gate != 0xF1) {
        char text[48];
        std::snprintf(text, sizeof text, "swi 0x%" PRIX32 " is not a service gate", gate);
        return GateFault{FaultKind::UnknownGate, text, std::nullopt};
    }
    if (auto f = guard_fault(call, guard_word)) return f;
    uint32_t words[4];
    // A misaligned r2 is refused without touching guest memory. The words go through a local
    // array, so args changes only after a complete read.
    if ((r2 & 3) || !memory.read(r2, words, sizeof words)) {
        return GateFault{FaultKind::BadServiceArgument,
                         service_name(call.number, gate) + ": argument block at " + hex32(r2) + " is not word-aligned RAM",
                         r2};
    }
    std::copy(std::begin(words), std::end(words), call.args.begin());
    return std::nullopt;
}

std::optional<GateFault> guard_fault(const ServiceCall &call, uint32_t guard_word) {
    if (call.guard == guard_word) return std::nullopt;
    return GateFault{FaultKind::WrongGuardWord,
                     service_name(call.number, call.gate) + ": guard word " + hex32(call.guard) + ", expected " +
                         hex32(guard_word),
                     std::nullopt};
}

// The address stays empty unless the answer has one, so an unset fault_address is not reported as
// a real location.
GateFault refused(const ServiceAnswer &answer) {
    return GateFault{fault_kind_of(answer), answer.fault,
                     answer.has_fault_address ? std::optional<uint32_t>(answer.fault_address) : std::nullopt};
}

}  // namespace steerwell::sim
