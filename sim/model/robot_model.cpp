/*
 * Answers the guest's service calls and register accesses and keeps the counts and trace events
 * that go with them. The constructor links the service table to slots indexed by gate and number,
 * and the install functions then put handlers into those slots. An engine hands a trap to call,
 * which brings the devices up to date, charges virtual time, runs the handler and notes whether
 * the same call could be skipped next time. Skipped calls come back through count_repeated_calls,
 * which shares the counters and the trace limit with call.
 */
#include "robot_model.h"

#include <cstdio>

#include "OSAPI.h"

namespace steerwell::sim {
namespace {

// Row of a gate in services_ and call_counts_, which must share this order; -1 for a gate without
// a row.
int gate_slot(uint32_t gate) {
    if (gate == OSAPI_GATE_GENERAL) return 0;
    if (gate == OSAPI_GATE_AUDIO_FRAME) return 1;
    return -1;
}

}  // namespace

// The clock, card and LED port are built from the member config_, not the moved-from parameter, so
// config_ must stay declared ahead of them in the class.
RobotModel::RobotModel(ModelConfig config)
    : config_(std::move(config)), clock_(config_.core_clock_hz), card_(config_.card_folder),
      led_port_(config_.led_port) {
    for (const ServiceInfo &s : service_table()) {
        if (Entry *e = entry(s.gate, s.number)) e->info = &s;
    }
    // Each device family registers its own services and registers, in its own source file.
    install_system_services();
    install_timer_services();
    install_input_services();
    install_motor_services();
    install_lamp_services();
    install_camera_services();
    install_radio_services();
    install_card_services();
    install_led_register();
    install_audio();
}

void RobotModel::serve(uint32_t number, ServiceHandler handler) {
    set_service(OSAPI_GATE_GENERAL, number, std::move(handler));
}

void RobotModel::repeatable(uint32_t number, StableUntil until) {
    Entry *e = entry(OSAPI_GATE_GENERAL, number);
    if (!e) return;
    e->stable_until = until ? std::move(until) : [](const ServiceCall &) { return UINT64_MAX; };
}

void RobotModel::serve_switch(uint32_t number, bool &setting, bool value) {
    serve(number, [&setting, value](ServiceContext &) {
        setting = value;
        return 0u;
    });
}

// Row 0's size bounds both gates: number 127 passes, 128 gives null. A number the table lacks
// still has a slot, with info null, which call answers as unknown.
RobotModel::Entry *RobotModel::entry(uint32_t gate, uint32_t number) {
    const int g = gate_slot(gate);
    if (g < 0 || number >= services_[0].size()) return nullptr;
    return &services_[static_cast<size_t>(g)][number];
}

uint64_t RobotModel::calls_of(uint32_t gate, uint32_t number) const {
    const int g = gate_slot(gate);
    if (g < 0 || number >= call_counts_[0].size()) return 0;
    return call_counts_[static_cast<size_t>(g)][number];
}

void RobotModel::set_service(uint32_t gate, uint32_t number, ServiceHandler handler) {
    if (Entry *e = entry(gate, number)) e->handler = std::move(handler);
}

TraceEvent RobotModel::event(std::string kind) const {
    TraceEvent e;
    e.time_ns = clock_.now_ns();
    e.kind = std::move(kind);
    return e;
}

// Counts even without a sink, because call compares events_emitted_ before and after the handler
// to decide whether a call is repeatable.
void RobotModel::emit(TraceEvent e) {
    ++events_emitted_;
    if (trace_) trace_->record(e);
}

ServiceAnswer RobotModel::call(ServiceCall &call, GuestMemory &memory) {
    ServiceAnswer answer;
    call.time_ns = clock_.now_ns();
    Entry *e = entry(call.gate, call.number);
    if (!e || !e->info) {
        answer.outcome = ServiceOutcome::Fault;
        answer.fault_kind = ServiceFault::UnknownService;
        char text[48];
        std::snprintf(text, sizeof text, "unknown service %u on gate 0x%02X", call.number, call.gate);
        answer.fault = text;
        return answer;
    }
    advance_devices();  // the instructions before the call
    clock_.advance(config_.service_cost_ns);

    const MotorState motors_before = motors_;
    const LampState lamp_before = lamp_;
    const uint64_t events_before = events_emitted_;
    // Cleared before the handler runs, so that a bad address or a call that fails the test at the
    // end does not keep the previous call's verdict.
    last_repeat_ = CallRepeat{};
    ServiceContext ctx(*this, call, memory);
    const bool implemented = static_cast<bool>(e->handler);
    try {
        call.result = implemented ? e->handler(ctx) : 0;
        advance_devices();  // the call's own time and its sleep
    } catch (const GuestAddressError &bad) {
        // The service cost stays on the clock and whatever the handler changed before the throw
        // stays changed, but the call is not added to the counters.
        answer.outcome = ServiceOutcome::Fault;
        answer.fault_kind = ServiceFault::BadAddress;
        answer.fault = std::string(e->info->name) + ": " + bad.what;
        answer.fault_address = bad.address;
        answer.has_fault_address = true;
        return answer;
    }

    ++service_calls_;
    ++call_counts_[static_cast<size_t>(gate_slot(call.gate))][call.number];
    if (trace_) {
        // Past the limit the call is only counted: nothing is built for it.
        if (service_events_ < config_.trace_service_limit) {
            ++service_events_;
            trace_->record_service(call, e->info->name);
        } else if (service_events_dropped_++ == 0) {
            // The old count is zero just for the first call past the limit. This emit also raises
            // events_emitted_, so that call is not reported as repeatable.
            emit(event("trace_limit").add("service_events", static_cast<int64_t>(service_events_)));
        }
        if (!implemented) {
            emit(event("unimplemented")
                     .add("gate", int64_t{call.gate})
                     .add("number", int64_t{call.number})
                     .add("name", std::string(e->info->name)));
        }
        trace_device_changes(motors_before, lamp_before);
    }
    if (ctx.exit_requested()) answer.outcome = ServiceOutcome::Exit;
    // Service lines go through record_service and leave events_emitted_ alone, so tracing a call
    // does not by itself make it unrepeatable; an emit since the snapshot does.
    if (e->stable_until && !ctx.exit_requested() && events_emitted_ == events_before && motors_ == motors_before &&
        lamp_ == lamp_before) {
        last_repeat_ = CallRepeat{true, e->stable_until(call)};
    }
    return answer;
}

void RobotModel::count_repeated_calls(std::span<const ServiceCall> period, uint64_t periods,
                                      uint64_t instructions_per_period, uint64_t ns_per_period) {
    if (period.empty() || !periods) return;
    // A period of 3 calls run 1000 more times adds 3000 here, while the loop adds 1000 for each
    // entry, so a service that occurs twice in the period gets 2000.
    const uint64_t calls = periods * period.size();
    service_calls_ += calls;
    for (const ServiceCall &c : period) {
        if (const int g = gate_slot(c.gate); g >= 0 && c.number < call_counts_[0].size()) {
            call_counts_[static_cast<size_t>(g)][c.number] += periods;
        }
    }
    if (!trace_) return;
    // The engine keeps a skip within trace_room(): all of it is written, or the limit has passed.
    const bool written = service_events_ < config_.trace_service_limit;
    if (written) {
        service_events_ += calls;
    } else {
        service_events_dropped_ += calls;
    }
    TraceEvent ev = event("repeat");
    // For a period that began at 5000 ns and lasts 2000 ns the event is stamped 7000, replacing
    // the clock's present that event filled in.
    ev.time_ns = period.front().time_ns + ns_per_period;  // the first repeated call's time
    ev.add("period_calls", static_cast<int64_t>(period.size()))
        .add("periods", static_cast<int64_t>(periods))
        .add("calls", static_cast<int64_t>(calls))
        .add("written", written)
        .add("instructions", static_cast<int64_t>(periods * instructions_per_period))
        .add("time_ns", static_cast<int64_t>(periods * ns_per_period))
        .add("period_instructions", static_cast<int64_t>(instructions_per_period))
        .add("period_ns", static_cast<int64_t>(ns_per_period));
    emit(std::move(ev));
}

// With a limit of 200000 and 199990 lines written this gives 10, the longest skip that does not
// mix written and dropped calls.
uint64_t RobotModel::trace_room() const {
    if (!trace_ || service_events_ >= config_.trace_service_limit) return UINT64_MAX;
    return config_.trace_service_limit - service_events_;
}

uint64_t RobotModel::next_device_change_ns() const {
    return radio_ ? radio_->next_change_ns(clock_.now_ns()) : UINT64_MAX;
}

void RobotModel::trace_device_changes(const MotorState &motors, const LampState &lamp) {
    if (!trace_) return;
    if (!(motors == motors_)) {
        emit(event("motor")
                 .add("open", motors_.open)
                 .add("left", int64_t{motors_.left})
                 .add("right", int64_t{motors_.right})
                 .add("control", int64_t{motors_.control}));
    }
    if (!(lamp == lamp_)) emit(event("lamp").add("control", lamp_.control).add("on", lamp_.on));
}

// ---- Hardware registers -------------------------------------------------------------------------

void RobotModel::map_register(uint32_t addr, Register reg) { registers_[addr & ~3u] = std::move(reg); }

// Comparing with the last window is enough because the map is ordered by address, which keeps
// registers of one page together: 0x1004 and 0x1010 share the window at 0x1000.
std::vector<RobotModel::HardwareWindow> RobotModel::hardware_windows() const {
    std::vector<HardwareWindow> out;
    for (const auto &[addr, reg] : registers_) {
        const uint32_t page = addr & ~(kPageSize - 1);
        if (out.empty() || out.back().base != page) out.push_back({page, kPageSize});
    }
    return out;
}

uint32_t RobotModel::bus_read(uint32_t addr, unsigned size) {
    const auto it = registers_.find(addr & ~3u);
    if (it == registers_.end() || !it->second.read) {
        emit(event("unmodelled_register").add("address", int64_t{addr}).add("access", std::string("read")));
        return 0;
    }
    const uint32_t word = it->second.read();
    // The lowest address holds the lowest byte: one byte at offset 2 of 0x11223344 shifts by 16
    // and gives 0x22.
    const unsigned shift = (addr & 3u) * 8;
    // Four bytes need their own case, since shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    return (word >> shift) & mask;
}

void RobotModel::trace_unmodelled_write(uint32_t addr, uint32_t value) {
    if (!trace_) return;
    emit(event("unmodelled_register")
             .add("address", int64_t{addr})
             .add("access", std::string("write"))
             .add("value", int64_t{value}));
}

void RobotModel::bus_write(uint32_t addr, unsigned size, uint32_t value) {
    const auto it = registers_.find(addr & ~3u);
    if (it == registers_.end() || !it->second.write) {
        trace_unmodelled_write(addr, value);
        return;
    }
    if (size >= 4) {
        it->second.write(value);
        return;
    }
    // A narrow store changes only its bytes of the register's word.
    const unsigned shift = (addr & 3u) * 8;
    const uint32_t mask = ((1u << (size * 8)) - 1) << shift;
    // Runs the register's read callback, with any effect it has; a register without one counts as
    // 0. Storing the byte 0xAB at offset 1 of 0x11223344 writes 0x1122AB44.
    const uint32_t old = it->second.read ? it->second.read() : 0;
    it->second.write((old & ~mask) | ((value << shift) & mask));
}

}  // namespace steerwell::sim
