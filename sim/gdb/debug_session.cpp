/*
 * Puts a debugger between a run and its engine. run() alternates between two states kept in
 * halted_: serving the debugger, and resuming the target until an event, a fault or the engine's
 * own stop. A debug event or a guest fault leads back to serving, while other stops are returned
 * to the caller, who may call run() again. After a detach the calls go straight to the engine, and
 * after a kill the stored result is returned.
 */
#include "debug_session.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace steerwell::sim::gdb {
namespace {

std::optional<uint32_t> parse_bits(const std::string &text) {
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Rejects trailing characters such as in 12x, and text without digits, where end stays at the
    // start. A number too large for strtoull comes back as its maximum and fails the 24-bit test.
    if (*end || v > 0xFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace

DebugSession::DebugSession(std::unique_ptr<RobotEngine> engine, DebugTarget &target, RobotModel &model,
                           const std::string &address)
    : engine_(std::move(engine)), target_(target), model_(model), listener_(address) {
    // The engine holds this one observer for the whole session; set_call_observer() only replaces
    // run_observer_, so the run's observer and the trace work side by side. The lambda captures
    // this, so the session must stay at its address. server_ is tested because calls go on after a
    // detach has reset it.
    engine_->set_call_observer([this](const ServiceCall &call) {
        if (run_observer_) run_observer_(call);
        if (trace_ && server_ && server_->connected()) server_->console(format_call(call) + "\n");
    });
    std::cerr << "steerwell-sim: waiting for the debugger on " << listener_.host() << ":" << listener_.port() << "\n";
}

void DebugSession::attach() {
    attached_ = true;
    server_ = std::make_unique<GdbServer>(listener_.accept_one(), target_,
                                          [this](const std::string &command) { return monitor(command); });
}

void DebugSession::detach() {
    detached_ = true;
    target_.detach();
    server_.reset();
}

RunResult DebugSession::end_by_kill() {
    killed_ = true;
    killed_result_ = RunResult{};
    killed_result_.reason = StopReason::HostError;
    killed_result_.message = "killed by the debugger";
    // Registers and counts are read before target_.detach(), while the debugging view is still in
    // place. The result is kept so that a later run() returns the same one.
    killed_result_.pc = target_.read_register(15);
    const TargetCounts counts = target_.counts();
    killed_result_.instructions = counts.instructions;
    killed_result_.service_calls = counts.service_calls;
    killed_result_.time_ns = model_.clock().now_ns();
    target_.detach();
    server_.reset();
    return killed_result_;
}

RunResult DebugSession::run() {
    if (killed_) return killed_result_;
    if (!attached_) attach();
    if (detached_) return engine_->run();
    for (;;) {
        // halted_ starts out true, so the first run() serves the debugger before any guest code
        // runs. It is false on entry after a Paused return, and the loop then goes directly to
        // resume() with the old mode_.
        if (halted_) {
            const GdbServer::Action action = server_->serve();
            switch (action) {
            case GdbServer::Action::Kill: return end_by_kill();
            case GdbServer::Action::Detach:
            case GdbServer::Action::Disconnected: detach(); return engine_->run();
            case GdbServer::Action::Continue: mode_ = Resume::Continue; break;
            case GdbServer::Action::Step: mode_ = Resume::Step; break;
            }
            halted_ = false;
            fresh_ = true;
            // Resuming after a fault ends the run with it: the engine returns it again.
            if (fault_shown_) return engine_->run();
        }
        // fresh_ is true only for the first resume() after a halt. If a step is cut short by the
        // deadline, the next run() passes false and finishes that same step.
        const TargetStop stop = target_.resume(mode_, fresh_, [this] { return server_->interrupt_requested(); });
        fresh_ = false;
        if (!server_->connected()) {
            // The debugger went away while the target ran: the run goes on alone.
            detach();
            // A debug event has no one left to receive it and is no end of the run, so the engine
            // carries on; without an event the engine stopped by itself and its result counts.
            if (stop.event.kind != DebugEvent::Kind::None) return engine_->run();
            return stop.result;
        }
        if (stop.event.kind != DebugEvent::Kind::None) {
            StopReply reply;
            reply.event = stop.event;
            reply.signal = stop.event.kind == DebugEvent::Kind::Interrupt ? kSigInt : kSigTrap;
            server_->report_stop(reply);
            halted_ = true;
            continue;
        }
        if (stop.result.reason == StopReason::GuestFault) {
            // Stop where it happened: the debugger shows the faulting instruction.
            target_.write_register(15, stop.result.pc);
            StopReply reply;
            reply.signal = signal_of(stop.result.fault);
            reply.message = "steerwell-sim: guest fault (" + std::string(to_string(stop.result.fault)) + "): " + stop.result.message;
            server_->report_stop(reply);
            fault_shown_ = true;
            halted_ = true;
            continue;
        }
        // The deadline (the debugger still waits), or the end of the run (finish() tells it).
        return stop.result;
    }
}

void DebugSession::finish(int status) {
    // Only a debugger waiting on a resume is owed a stop reply; when halted_ is true it has
    // already had one.
    if (server_ && server_->connected() && !halted_) server_->report_exit(status);
    server_.reset();
}

std::string DebugSession::monitor(const std::string &command) {
    std::istringstream in(command);
    std::string verb, arg, extra;
    in >> verb >> arg >> extra;
    // A third word makes the command unknown, so it falls through to the help text, as does any
    // verb or argument not matched below.
    if (!extra.empty()) verb = "?";
    if (verb == "time" && arg.empty()) {
        const TargetCounts counts = target_.counts();
        char text[160];
        std::snprintf(text, sizeof text, "virtual time %.9f s, %" PRIu64 " instructions, %" PRIu64 " service calls\n",
                      model_.clock().now_ns() / 1e9, counts.instructions, counts.service_calls);
        return text;
    }
    if (verb == "keys") {
        const auto bits = parse_bits(arg);
        if (!bits) return "monitor keys: key bits up to 0xFFFFFF expected (decimal or 0x hex)\n";
        model_.set_key_bits(*bits);
        // The bits are echoed in hex whatever the input form: keys 16 answers keys 0x10 held. Six
        // digits at most fit easily in b.
        return "keys 0x" + [&] { char b[12]; std::snprintf(b, sizeof b, "%X", *bits); return std::string(b); }() + " held\n";
    }
    if (verb == "button" && (arg == "down" || arg == "up")) {
        model_.set_push_button(arg == "down");
        return "button " + arg + "\n";
    }
    if (verb == "trace" && (arg == "on" || arg == "off")) {
        trace_ = arg == "on";
        return "service calls " + std::string(trace_ ? "written here while the robot runs" : "no longer written") + "\n";
    }
    return "monitor commands of the virtual robot:\n"
           "  time              virtual time, instructions and service calls so far\n"
           "  keys BITS         hold these remote-control key bits (GetRemoteKeys), e.g. keys 0x10\n"
           "  button down|up    press or release the robot's push button\n"
           "  trace on|off      write each service call on this console while the robot runs\n";
}

}  // namespace steerwell::sim::gdb
