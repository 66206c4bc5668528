/*
 * Turns the outcome of a run into text for people. format_report() builds the whole report from a
 * RunResult, taking fault names from to_string() and one line per recent call from format_call().
 * The functions keep no state, so they can be called in any order.
 */
#include <cinttypes>
#include <cstdio>

#include "robot_engine.h"
#include "service_table.h"
#include "text_format.h"

namespace steerwell::sim {

const char *to_string(StopReason reason) {
    switch (reason) {
    case StopReason::Exit: return "exit";
    case StopReason::GuestFault: return "guest fault";
    case StopReason::InstructionLimit: return "instruction limit";
    case StopReason::TimeLimit: return "time limit";
    case StopReason::Paused: return "paused";
    case StopReason::HostError: return "host error";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default label, so
    // a compiler that checks enum switches can point out a new reason without a text.
    return "?";
}

const char *to_string(FaultKind kind) {
    switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::UnmappedRead: return "unmapped read";
    case FaultKind::UnmappedWrite: return "unmapped write";
    case FaultKind::UnmappedFetch: return "pc outside RAM";
    case FaultKind::ProtectedAccess: return "protected access";
    case FaultKind::UnalignedAccess: return "unaligned access";
    case FaultKind::UndefinedInstruction: return "undefined instruction";
    case FaultKind::CpuException: return "processor exception";
    case FaultKind::UnknownGate: return "unknown gate";
    case FaultKind::WrongGuardWord: return "wrong guard word";
    case FaultKind::UnknownService: return "unknown service";
    case FaultKind::BadServiceArgument: return "bad service argument";
    case FaultKind::FrameOverrun: return "frame overrun";
    }
    return "?";
}

FaultKind fault_kind_of(const ServiceAnswer &answer) {
    // Everything except UnknownService becomes BadServiceArgument, even an answer without a fault,
    // so call this only for a service the model refused.
    return answer.fault_kind == ServiceFault::UnknownService ? FaultKind::UnknownService : FaultKind::BadServiceArgument;
}

std::string format_call(const ServiceCall &call) {
    const ServiceInfo *info = find_service(call.gate, call.number);
    char buf[256];
    // snprintf cuts the line to 255 characters instead of overrunning buf. Temporaries from hex32
    // live until the end of this statement, so their c_str() pointers stay valid for the call. A
    // time_ns of 1500000000 prints as 1.500000000 s.
    std::snprintf(buf, sizeof buf,
                  "%-24s gate 0x%02" PRIX32 " no. %-3" PRIu32 " (%s, %s, %s, %s) -> %s  guard %s  at %" PRIu64
                  " instructions, %.9f s",
                  info ? info->name : "?", call.gate, call.number, hex32(call.args[0]).c_str(),
                  hex32(call.args[1]).c_str(), hex32(call.args[2]).c_str(), hex32(call.args[3]).c_str(),
                  hex32(call.result).c_str(), hex32(call.guard).c_str(), call.instructions, call.time_ns / 1e9);
    return buf;
}

std::string format_report(const RunResult &r) {
    std::string out;
    switch (r.reason) {
    case StopReason::Exit: out += "stopped: OSAPI_Exit reached\n"; break;
    case StopReason::GuestFault: out += std::string("stopped: guest fault: ") + to_string(r.fault) + "\n"; break;
    case StopReason::InstructionLimit: out += "stopped: instruction limit reached\n"; break;
    case StopReason::TimeLimit: out += "stopped: time limit reached\n"; break;
    case StopReason::Paused: out += "paused\n"; break;
    case StopReason::HostError: out += "stopped: host error\n"; break;
    }
    if (!r.message.empty()) out += "  " + r.message + "\n";
    out += "  pc " + hex32(r.pc);
    // The optional is tested, not the address, so a fault at address 0 is still shown.
    if (r.fault_address) out += ", fault address " + hex32(*r.fault_address);
    out += "\n";
    char buf[160];
    // With both counts at 20 digits and the largest time_ns the line has about 110 characters,
    // which fits buf; longer text in the format needs a new check.
    std::snprintf(buf, sizeof buf, "  %" PRIu64 " instructions, virtual time %.9f s, %" PRIu64 " service calls\n",
                  r.instructions, r.time_ns / 1e9, r.service_calls);
    out += buf;
    if (!r.recent_calls.empty()) {
        out += "  last service calls, oldest first:\n";
        for (const ServiceCall &c : r.recent_calls) out += "    " + format_call(c) + "\n";
    }
    return out;
}

}  // namespace steerwell::sim
