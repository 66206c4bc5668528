#include "robot_model.h"

#include <algorithm>
#include <cstdio>

#include "OSAPI.h"
#include "hw_regs.h"

namespace steerwell::sim {
namespace {

constexpr uint32_t kPathUnits = 512;      // the runtime's path buffer: 511 units and the zero
constexpr uint32_t kChunk = 64 * 1024;    // file data moves in pieces, never all at once
constexpr uint32_t kFrameIndexOffset = 7; // byte of a command frame that carries its index

int gate_slot(uint32_t gate) {
    if (gate == OSAPI_GATE_GENERAL) return 0;
    if (gate == OSAPI_GATE_AUDIO_FRAME) return 1;
    return -1;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

// ---- ServiceContext ---------------------------------------------------------------------------

std::vector<uint8_t> ServiceContext::read_bytes(uint32_t addr, uint32_t size, const char *what) {
    std::vector<uint8_t> out(size);
    if (size && !memory_.read(addr, out.data(), size)) {
        throw GuestAddressError{addr, size, std::string(what) + " at " + hex(addr) + " is not guest RAM"};
    }
    return out;
}

void ServiceContext::write_bytes(uint32_t addr, std::span<const uint8_t> data, const char *what) {
    if (!data.empty() && !memory_.write(addr, data.data(), static_cast<uint32_t>(data.size()))) {
        throw GuestAddressError{addr, static_cast<uint32_t>(data.size()),
                                std::string(what) + " at " + hex(addr) + " is not guest RAM"};
    }
}

void ServiceContext::write_u32(uint32_t addr, uint32_t value, const char *what) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    write_bytes(addr, bytes, what);
}

ServiceContext::Path ServiceContext::read_path(uint32_t addr) {
    Path path;
    for (uint32_t i = 0; i < kPathUnits; ++i) {
        const auto unit = read_bytes(addr + 2 * i, 2, "path");
        const char16_t c = static_cast<char16_t>(unit[0] | (unit[1] << 8));
        if (c == 0) {
            path.ok = true;
            return path;
        }
        path.units.push_back(c);
    }
    path.units.clear();  // no terminator within the runtime's buffer size: refused
    return path;
}

// ---- RobotModel -------------------------------------------------------------------------------

RobotModel::RobotModel(ModelConfig config)
    : config_(std::move(config)), clock_(config_.core_clock_hz), card_(config_.card_folder),
      led_port_(config_.led_port) {
    for (const ServiceInfo &s : service_table()) {
        if (Entry *e = entry(s.gate, s.number)) e->info = &s;
    }
    install_services();
    map_register(HW_LED_PORT_REG, Register{
        [this] { return led_port_; },
        [this](uint32_t value) {
            const bool was_on = led_on();
            led_port_ = value;
            if (trace_ && led_on() != was_on) emit(event("led").add("on", led_on()).add("port", int64_t{value}));
        }});
    install_audio();
}

void RobotModel::install_audio() {
    audio_.attach_port_output(&led_port_);
    audio_.apu().set_refusal_sink([this](const ApuModel::Refusal &r) {
        if (!trace_) return;
        const char *name = ApuModel::word_name(r.address);
        emit(event("audio_register_refused")
                 .add("address", int64_t{r.address})
                 .add("register", std::string(name ? name : "?"))
                 .add("value", int64_t{r.value})
                 .add("held", int64_t{r.held})
                 .add("reason", std::string(r.reason)));
    });
    for (const uint32_t page : audio_.mmio_pages()) {
        for (uint32_t addr = page; addr - page < kPageSize; addr += 4) {
            const bool in_ring = addr - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE;
            if (addr == HW_LED_PORT_REG || in_ring || !audio_.maps(addr)) continue;
            // The other pages are sound pages an engine maps itself (sound_pages); only the
            // port page, shared with the LED, is a window of this model.
            if (page != (HW_LED_PORT_REG & ~(kPageSize - 1))) continue;
            map_register(addr, Register{[this, addr] {
                                            advance_devices();
                                            return audio_.read32(addr);
                                        },
                                        [this, addr](uint32_t value) {
                                            advance_devices();
                                            audio_.write32(addr, value);
                                        }});
        }
    }
    set_service(OSAPI_GATE_GENERAL, OSAPI_GETADCPOSADDR, [this](ServiceContext &) { return audio_.position_word_address(); });
}

std::vector<uint32_t> RobotModel::sound_pages() const {
    std::vector<uint32_t> pages;
    for (const uint32_t page : audio_.mmio_pages()) {
        if (page != (HW_LED_PORT_REG & ~(kPageSize - 1))) pages.push_back(page);
    }
    return pages;
}

uint32_t RobotModel::sound_read(uint32_t addr) {
    advance_devices();
    return audio_.maps(addr & ~3u) ? audio_.read32(addr & ~3u) : 0;
}

void RobotModel::sound_write(uint32_t addr, uint32_t value) {
    advance_devices();
    if (audio_.maps(addr & ~3u)) {
        audio_.write32(addr & ~3u, value);
    } else if (trace_) {
        emit(event("unmodelled_register")
                 .add("address", int64_t{addr})
                 .add("access", std::string("write"))
                 .add("value", int64_t{value}));
    }
}

void RobotModel::advance_devices() {
    if (instruction_source_) clock_.set_instructions(instruction_source_());
    const uint64_t now = clock_.now_ns();
    if (now <= devices_ns_) return;
    audio_.advance(now - devices_ns_);
    devices_ns_ = now;
}

void RobotModel::set_shown_frame(const uint8_t *bytes, uint64_t number) {
    std::copy(bytes, bytes + kFrameBytes, shown_frame_.begin());
    shown_number_ = number;
}

bool RobotModel::led_on() const { return (led_port_ & HW_LED_BIT) == 0; }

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

void RobotModel::emit(TraceEvent e) {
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
    ServiceContext ctx(*this, call, memory);
    const bool implemented = static_cast<bool>(e->handler);
    try {
        call.result = implemented ? e->handler(ctx) : 0;
        advance_devices();  // the call's own time and its sleep
    } catch (const GuestAddressError &bad) {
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
    return answer;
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

uint32_t RobotModel::card_call(ServiceContext &ctx, const char *op, int32_t result, const std::u16string *path) {
    if (!trace_) return static_cast<uint32_t>(result);
    TraceEvent ev = event("card");
    ev.add("op", std::string(op));
    if (path) ev.add("path", card_path_text(*path));
    if (!path) ev.add("handle", int64_t{static_cast<int32_t>(ctx.arg(0))});
    ev.add("result", int64_t{result});
    if (result < 0) ev.add("reason", card_.last_reason());
    emit(std::move(ev));
    return static_cast<uint32_t>(result);
}

void RobotModel::install_services() {
    constexpr uint32_t G = OSAPI_GATE_GENERAL;
    auto on = [this](uint32_t number, ServiceHandler h) { set_service(G, number, std::move(h)); };

    on(OSAPI_EXIT, [](ServiceContext &ctx) {
        ctx.request_exit();
        return 0u;
    });
    on(OSAPI_SLEEP, [this](ServiceContext &ctx) {
        clock_.advance(uint64_t{ctx.arg(0)} * config_.sleep_unit_ns);
        return 0u;
    });

    // Keys and the push button.
    on(OSAPI_GETCTRLSTATUS, [this](ServiceContext &) { return config_.key_bits << 8; });
    on(OSAPI_GETKEY, [this](ServiceContext &) { return config_.push_button ? 1u : 0u; });

    // Timer 2: a 16-bit count of ticks since its reset (or since the image started).
    on(OSAPI_RESETTIMER2, [this](ServiceContext &) {
        timer2_start_ns_ = clock_.now_ns();
        return 0u;
    });
    on(OSAPI_GETTIMER2, [this](ServiceContext &) {
        const uint64_t ticks = (clock_.now_ns() - timer2_start_ns_) / std::max<uint64_t>(config_.timer2_tick_ns, 1);
        return static_cast<uint32_t>(ticks & 0xFFFF);
    });

    // Readings.
    on(OSAPI_READBATTERYVOLTAGE, [this](ServiceContext &) { return config_.battery_raw; });
    on(OSAPI_READADC, [this](ServiceContext &ctx) { return adc_[ctx.arg(0) & 0xFF]; });

    // Motors: the control word path and the per-motor speed path side by side.
    on(OSAPI_MOTOROPEN, [this](ServiceContext &) {
        motors_.open = true;
        return 0u;
    });
    on(OSAPI_MOTORCTRL, [this](ServiceContext &ctx) {
        motors_.control = ctx.arg(0);
        return 0u;
    });
    on(OSAPI_MOTORCLOSE, [this](ServiceContext &) {
        motors_.open = false;
        return 0u;
    });
    on(OSAPI_SETMOTORLEFT, [this](ServiceContext &ctx) {
        motors_.left = static_cast<int32_t>(ctx.arg(0));
        return 0u;
    });
    on(OSAPI_SETMOTORRIGHT, [this](ServiceContext &ctx) {
        motors_.right = static_cast<int32_t>(ctx.arg(0));
        return 0u;
    });

    // IR lamp.
    on(OSAPI_GETIRCTRL, [this](ServiceContext &) {
        lamp_.control = true;
        return 0u;
    });
    on(OSAPI_QUITIRCTRL, [this](ServiceContext &) {
        lamp_.control = false;
        return 0u;
    });
    on(OSAPI_IRON, [this](ServiceContext &) {
        lamp_.on = true;
        return 0u;
    });
    on(OSAPI_IROFF, [this](ServiceContext &) {
        lamp_.on = false;
        return 0u;
    });

    // Camera frame hook: remembered; frames are delivered by an engine that models the camera.
    on(OSAPI_ATTACHYUVPROC, [this](ServiceContext &ctx) {
        video_callback_ = ctx.arg(0);
        // The first call gets the camera's next frame, not one that fell due before.
        if (camera_.frame_due(clock_.now_ns())) (void)camera_.next_frame(clock_.now_ns());
        if (trace_) emit(event("video_callback").add("address", int64_t{video_callback_}));
        return 0u;
    });
    on(OSAPI_FREEYUVPROC, [this](ServiceContext &) {
        if (trace_ && video_callback_) emit(event("video_callback").add("address", int64_t{0}));
        video_callback_ = 0;
        return 0u;
    });

    // Radio link to the remote control: every frame sent counts as acknowledged.
    on(OSAPI_OPENRFV, [this](ServiceContext &) {
        radio_video_open_ = true;
        return 0u;
    });
    on(OSAPI_CLOSERFV, [this](ServiceContext &) {
        radio_video_open_ = false;
        return 0u;
    });
    // A length beyond kChunk is not read further: the remote refuses such a frame anyway.
    on(OSAPI_SENDRFV, [this](ServiceContext &ctx) {
        const uint32_t length = ctx.arg(1);
        const auto frame = ctx.read_bytes(ctx.arg(0), std::min(length, kChunk), "frame");
        if (frame.size() > kFrameIndexOffset) last_frame_index_ = frame[kFrameIndexOffset];
        if (trace_) {
            emit(event("frame_sent")
                     .add("length", int64_t{length})
                     .add("index", int64_t{last_frame_index_})
                     .add("channel_open", radio_video_open_));
        }
        if (radio_) radio_->send_video(frame, radio_video_open_, clock_.now_ns());
        return 0u;
    });
    on(OSAPI_GETCMDACK, [this](ServiceContext &) {
        return radio_ ? radio_->command_ack(clock_.now_ns()) : uint32_t{last_frame_index_};
    });
    on(OSAPI_TRANSFILE, [this](ServiceContext &ctx) {
        const uint32_t length = ctx.arg(1);
        const auto bytes = ctx.read_bytes(ctx.arg(0), std::min(length, kChunk), "transfer buffer");
        const bool delivered = radio_ ? radio_->transfer(bytes, clock_.now_ns()) : true;
        if (trace_) emit(event("file_transfer").add("length", int64_t{length}).add("delivered", delivered));
        return delivered ? 1u : 0u;
    });

    // Services the runtime does not call, with the plausible meanings of the header's NOTES.
    on(OSAPI_GETVERSION, [this](ServiceContext &) { return config_.version; });
    on(OSAPI_READREG, [this](ServiceContext &ctx) { return bus_read(ctx.arg(0), 4); });
    on(OSAPI_WRITEREG, [this](ServiceContext &ctx) {
        bus_write(ctx.arg(0), 4, ctx.arg(1));
        return 0u;
    });
    on(OSAPI_RESETTIMER0, [this](ServiceContext &) {
        timer0_start_ns_ = clock_.now_ns();
        return 0u;
    });
    on(OSAPI_GETTIMER0, [this](ServiceContext &) {
        return static_cast<uint32_t>((clock_.now_ns() - timer0_start_ns_) / 1000);
    });
    on(OSAPI_RESETTIMER1, [this](ServiceContext &) {
        timer1_start_ns_ = clock_.now_ns();
        return 0u;
    });
    on(OSAPI_GETTIMER1, [this](ServiceContext &) {
        return static_cast<uint32_t>((clock_.now_ns() - timer1_start_ns_) / 1000);
    });
    // The speed a motor was last given, as its magnitude; a closed motor reads 0.
    on(OSAPI_READMOTORSL, [this](ServiceContext &) {
        return motors_.open ? static_cast<uint32_t>(motors_.left < 0 ? -int64_t{motors_.left} : motors_.left) : 0u;
    });
    on(OSAPI_READMOTORSR, [this](ServiceContext &) {
        return motors_.open ? static_cast<uint32_t>(motors_.right < 0 ? -int64_t{motors_.right} : motors_.right) : 0u;
    });
    on(OSAPI_FS_GETFILESIZE, [this](ServiceContext &ctx) {
        return static_cast<uint32_t>(card_.size(static_cast<int32_t>(ctx.arg(0))));
    });
    on(OSAPI_SETPDTIMER, [this](ServiceContext &ctx) {
        pd_timer_ = ctx.arg(0);
        return 0u;
    });
    on(OSAPI_CLRPDTIMER, [this](ServiceContext &) {
        pd_timer_ = 0;
        return 0u;
    });
    on(OSAPI_RF_STARTRADIO, [this](ServiceContext &) {
        radio_started_ = true;
        return 0u;
    });
    on(OSAPI_RF_STOPRADIO, [this](ServiceContext &) {
        radio_started_ = false;
        return 0u;
    });
    // 32 general I/O pins, argument 1 a pin mask: an output reads back its level, an input the pull-up.
    on(OSAPI_SETIOOUTPUTMODE, [this](ServiceContext &ctx) {
        io_output_ |= ctx.arg(0);
        return 0u;
    });
    on(OSAPI_SETIOINPUTMODE, [this](ServiceContext &ctx) {
        io_output_ &= ~ctx.arg(0);
        return 0u;
    });
    on(OSAPI_SETIOHIGH, [this](ServiceContext &ctx) {
        io_level_ |= ctx.arg(0);
        return 0u;
    });
    on(OSAPI_SETIOLOW, [this](ServiceContext &ctx) {
        io_level_ &= ~ctx.arg(0);
        return 0u;
    });
    on(OSAPI_SETIOPULLUP, [this](ServiceContext &ctx) {
        io_pullup_ |= ctx.arg(0);
        return 0u;
    });
    on(OSAPI_GETIOINPUT, [this](ServiceContext &) {
        return (io_level_ & io_output_) | (io_pullup_ & ~io_output_);
    });

    // The card's file system.
    on(OSAPI_FS_OPEN, [this](ServiceContext &ctx) {
        fs_open_ = true;
        return card_call(ctx, "fs_open", card_.present() ? CardOk : NoCard, nullptr);
    });
    on(OSAPI_FS_CLOSE, [this](ServiceContext &) {
        fs_open_ = false;
        return 0u;
    });
    auto path_call = [this](const char *op, int path_arg, int32_t (Card::*fn)(std::u16string_view)) {
        return [this, op, path_arg, fn](ServiceContext &ctx) {
            const ServiceContext::Path path = ctx.read_path(ctx.arg(path_arg));
            if (!path.ok) {
                emit(event("card").add("op", std::string(op)).add("result", int64_t{PathRefused})
                         .add("reason", std::string("path longer than 511 characters")));
                return static_cast<uint32_t>(PathRefused);
            }
            return card_call(ctx, op, (card_.*fn)(path.units), &path.units);
        };
    };
    on(OSAPI_FS_FILEOPEN, path_call("open", 0, &Card::open));
    on(OSAPI_FS_FILECREATE, path_call("create", 1, &Card::create));
    on(OSAPI_FS_FILEDELETE, path_call("delete", 0, &Card::remove));
    on(OSAPI_FS_FILECLOSE, [this](ServiceContext &ctx) {
        return card_call(ctx, "close", card_.close(static_cast<int32_t>(ctx.arg(0))), nullptr);
    });
    on(OSAPI_FS_FILEFLUSH, [this](ServiceContext &ctx) {
        return static_cast<uint32_t>(card_.flush(static_cast<int32_t>(ctx.arg(0))));
    });
    on(OSAPI_FS_FILESEEK, [this](ServiceContext &ctx) {
        return card_call(ctx, "seek",
                         card_.seek(static_cast<int32_t>(ctx.arg(0)), static_cast<int32_t>(ctx.arg(1))), nullptr);
    });
    on(OSAPI_FS_FILEREAD, [this](ServiceContext &ctx) {
        const int32_t handle = static_cast<int32_t>(ctx.arg(0));
        const uint32_t buffer = ctx.arg(1), wanted = ctx.arg(2);
        uint32_t total = 0;
        int32_t status = CardOk;
        std::vector<uint8_t> chunk;
        while (total < wanted) {
            chunk.resize(std::min(kChunk, wanted - total));
            uint32_t moved = 0;
            status = card_.read(handle, chunk, moved);
            if (status != CardOk) break;
            ctx.write_bytes(buffer + total, std::span(chunk.data(), moved), "read buffer");
            total += moved;
            if (moved < chunk.size()) break;  // end of file
        }
        ctx.write_u32(ctx.arg(3), total, "read count");
        return static_cast<uint32_t>(status);
    });
    on(OSAPI_FS_FILEWRITE, [this](ServiceContext &ctx) {
        const int32_t handle = static_cast<int32_t>(ctx.arg(0));
        const uint32_t buffer = ctx.arg(1), length = ctx.arg(2);
        uint32_t total = 0;
        int32_t status = CardOk;
        while (total < length) {
            const auto chunk = ctx.read_bytes(buffer + total, std::min(kChunk, length - total), "write buffer");
            uint32_t moved = 0;
            status = card_.write(handle, chunk, moved);
            total += moved;
            if (status != CardOk) break;
        }
        ctx.write_u32(ctx.arg(3), total, "write count");
        return static_cast<uint32_t>(status);
    });
}

// ---- Hardware registers -------------------------------------------------------------------------

void RobotModel::map_register(uint32_t addr, Register reg) { registers_[addr & ~3u] = std::move(reg); }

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
    const unsigned shift = (addr & 3u) * 8;
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    return (word >> shift) & mask;
}

void RobotModel::bus_write(uint32_t addr, unsigned size, uint32_t value) {
    const auto it = registers_.find(addr & ~3u);
    if (it == registers_.end() || !it->second.write) {
        emit(event("unmodelled_register")
                 .add("address", int64_t{addr})
                 .add("access", std::string("write"))
                 .add("value", int64_t{value}));
        return;
    }
    if (size >= 4) {
        it->second.write(value);
        return;
    }
    // A narrow store changes only its bytes of the register's word.
    const unsigned shift = (addr & 3u) * 8;
    const uint32_t mask = ((1u << (size * 8)) - 1) << shift;
    const uint32_t old = it->second.read ? it->second.read() : 0;
    it->second.write((old & ~mask) | ((value << shift) & mask));
}

}  // namespace steerwell::sim
