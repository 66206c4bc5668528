// The robot without its CPU: the firmware's services, the devices behind them, the hardware
// registers and the virtual clock. Any engine (emulated ARM or native host code) drives it.
//
// NOTES
// - One dispatch for both gates over the table of osapi_services.def. A service this model does
//   not give a meaning answers 0 and leaves an "unimplemented" trace event; a number that is not
//   in the table at all is a guest fault.
// - Time: each call costs service_cost_ns; OSAPI_Sleep adds its count of 6-microsecond units;
//   timer 2 counts timer2_tick_ns ticks since its last reset, in 16 bits.
// - Behaviour the runtime leaves to the firmware, chosen here: the lamp follows OSAPI_IRon and
//   OSAPI_IRoff whether or not control was taken (both are traced); file services work whether
//   or not OSAPI_FS_Open was called; OSAPI_GetCmdAck reports the index (byte 7) of the last
//   frame sent on the radio video channel; OSAPI_TransFile always reports delivery (1).
// - The model reaches guest memory only through GuestMemory. A bad address handed to a service
//   is a guest fault of that service.
// - The radio goes through a RadioLink (radio_link.h) when one is installed: frames and transfers
//   are handed to it, the acknowledgement word comes from it.
// - Services the runtime does not call get a plausible meaning where one is obvious (version word,
//   register access through the bus, timers 0 and 1 in microseconds, motor speed readings, file
//   size, power-down timer, radio start/stop, I/O pins); the rest (radio audio, remote icon and
//   sound, QVGA hook, raw card sectors, the audio unit and frame services of gate 0xF1) answer 0
//   with an "unimplemented" event. A camera or audio model installs its own with set_service.
// - Trace volume: service events stop after trace_service_limit of them (one "trace_limit" event
//   says so; calls are still counted); device changes are always traced. A service event goes to
//   the sink as the call itself (TraceSink::record_service). Without a sink nothing is built, and
//   past the limit only device changes are: the call path allocates nothing for the trace.
// - Later device models add services with set_service and registers with map_register.
// - Camera and sound: the model owns the Camera (frames are delivered by the engine, which keeps
//   the last one as the callback left it here) and the RobotAudio. The audio unit's registers and
//   the position word are this model's (sound_pages); the port register at HW_LED_PORT_REG is the
//   one word both the LED and the unit's port line use. The sound devices move on to the clock's
//   present at every register access, every service call (before and after its handler) and
//   every frame (advance_devices). OSAPI_GetAdcPosAddr answers the position word's address; the
//   capture ring itself is RAM an engine maps from audio().ring_memory(). A write to an audio
//   word that the runtime's driver never makes is refused by the unit (apu_model.h) and traced
//   as "audio_register_refused" (address, register, value, held, reason); a write to a sound
//   page where no word lies is traced as "unmodelled_register".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "camera.h"
#include "card.h"
#include "guest_memory.h"
#include "radio_link.h"
#include "robot_audio.h"
#include "service_call.h"
#include "service_table.h"
#include "trace.h"
#include "virtual_clock.h"
#include "yuv_picture.h"

namespace steerwell::sim {

struct ModelConfig {
    uint64_t core_clock_hz = 100'000'000;   // instructions per second of virtual time
    uint64_t service_cost_ns = 1'000;       // every service call
    uint64_t sleep_unit_ns = 6'000;         // one OSAPI_Sleep count
    uint64_t timer2_tick_ns = 1'000'000;    // timer 2 counts milliseconds
    std::filesystem::path card_folder;      // drive A:
    uint32_t key_bits = 0;                  // held keys: GetCtrlStatus returns key_bits << 8
    bool push_button = false;
    uint32_t battery_raw = 59200;           // GetBatteryVoltage (App API) shows raw / 8: 7400
    uint32_t led_port = 0x400;              // port register at start: LED bit set, LED off
    uint32_t version = 0x00010000;          // OSAPI_Version
    uint64_t trace_service_limit = 200'000; // service events written before the trace stops them
};

struct MotorState {
    bool open = false;
    int32_t left = 0;       // OSAPI_SetMotorLeft, signed as given
    int32_t right = 0;
    uint32_t control = 0;   // the last OSAPI_MotorCtrl word
    bool operator==(const MotorState &) const = default;
};

struct LampState {
    bool control = false;  // taken with OSAPI_GetIRCtrl, released with OSAPI_QuitIRCtrl
    bool on = false;
    bool operator==(const LampState &) const = default;
};

class RobotModel;

// What a service handler sees of its call.
class ServiceContext {
public:
    ServiceContext(RobotModel &model, const ServiceCall &call, GuestMemory &memory)
        : model_(model), call_(call), memory_(memory) {}

    uint32_t arg(int i) const { return call_.args[static_cast<size_t>(i)]; }
    const ServiceCall &call() const { return call_; }
    RobotModel &model() { return model_; }

    // Guest memory; each throws GuestAddressError when the range is not guest RAM.
    std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t size, const char *what);
    void write_bytes(uint32_t addr, std::span<const uint8_t> data, const char *what);
    void write_u32(uint32_t addr, uint32_t value, const char *what);
    // A zero-terminated 16-bit path; refused (empty, ok false) beyond 511 units.
    struct Path {
        bool ok = false;
        std::u16string units;
    };
    Path read_path(uint32_t addr);

    void request_exit() { exit_ = true; }
    bool exit_requested() const { return exit_; }

private:
    RobotModel &model_;
    const ServiceCall &call_;
    GuestMemory &memory_;
    bool exit_ = false;
};

class RobotModel {
public:
    using ServiceHandler = std::function<uint32_t(ServiceContext &)>;
    struct Register {
        std::function<uint32_t()> read;
        std::function<void(uint32_t)> write;
    };
    struct HardwareWindow {
        uint32_t base;
        uint32_t size;
    };
    static constexpr uint32_t kPageSize = 0x1000;

    explicit RobotModel(ModelConfig config = {});

    // The gate: answers one call, filling in its time and result.
    ServiceAnswer call(ServiceCall &call, GuestMemory &memory);
    void set_service(uint32_t gate, uint32_t number, ServiceHandler handler);

    // Memory-mapped hardware: 32-bit registers, grouped into pages an engine maps as windows.
    void map_register(uint32_t addr, Register reg);
    std::vector<HardwareWindow> hardware_windows() const;
    // Accesses of 1, 2 or 4 bytes inside a register's word act on that word. An address without a
    // register reads 0 and ignores writes (traced as "unmodelled_register").
    uint32_t bus_read(uint32_t addr, unsigned size);
    void bus_write(uint32_t addr, unsigned size, uint32_t value);

    // Inputs.
    void set_key_bits(uint32_t bits) { config_.key_bits = bits; }
    void set_push_button(bool pressed) { config_.push_button = pressed; }
    void set_battery_raw(uint32_t raw) { config_.battery_raw = raw; }
    void set_adc(uint8_t channel, uint32_t value) { adc_[channel] = value; }

    // What the devices are doing.
    const MotorState &motors() const { return motors_; }
    const LampState &lamp() const { return lamp_; }
    uint32_t led_port() const { return led_port_; }
    bool led_on() const;
    uint32_t video_callback() const { return video_callback_; }
    uint8_t last_frame_index() const { return last_frame_index_; }
    bool file_system_open() const { return fs_open_; }

    Card &card() { return card_; }
    VirtualClock &clock() { return clock_; }
    const VirtualClock &clock() const { return clock_; }
    const ModelConfig &config() const { return config_; }

    // The audio unit's and the position word's pages besides the port page: an engine maps them
    // (they are not in hardware_windows) and sends their word accesses to sound_read/sound_write.
    std::vector<uint32_t> sound_pages() const;
    uint32_t sound_read(uint32_t addr);
    void sound_write(uint32_t addr, uint32_t value);
    Camera &camera() { return camera_; }
    RobotAudio &audio() { return audio_; }
    // Plays and records up to the clock's present (after taking the engine's instruction count,
    // when an engine gave its source).
    void advance_devices();
    void set_instruction_source(std::function<uint64_t()> source) { instruction_source_ = std::move(source); }
    // The frame as the callback left it; nullptr before the first frame.
    void set_shown_frame(const uint8_t *bytes, uint64_t number);
    const Frame *shown_frame() const { return shown_number_ ? &shown_frame_ : nullptr; }
    uint64_t shown_frame_number() const { return shown_number_; }

    // Fast-forward (fast_forward.h in the engine core) asks of every answered call whether
    // answering it again would change nothing: its service is declared repeatable, and this call
    // left the motors and the lamp as they were and wrote no trace event but its own line.
    // stable_until_ns: the same call gets the same answer up to that time as long as nothing
    // outside the guest changes (UINT64_MAX: no time of its own).
    struct CallRepeat {
        bool repeatable = false;
        uint64_t stable_until_ns = 0;
    };
    const CallRepeat &last_call_repeat() const { return last_repeat_; }
    // Calls a fast-forward did not execute: periods more runs of period (oldest first, as
    // answered), each instructions_per_period and ns_per_period long. Counts them as answered
    // (service_calls, calls_of and the trace's service-event limit) and writes one "repeat"
    // event covering them (see docs/simulator.md, "Fast-forward"). The skip must stay within
    // trace_room(), so that the trace's limit falls on a call that is executed.
    void count_repeated_calls(std::span<const ServiceCall> period, uint64_t periods, uint64_t instructions_per_period,
                              uint64_t ns_per_period);
    // Service calls the trace still writes before its limit; UINT64_MAX without a trace or past it.
    uint64_t trace_room() const;
    // The first time after now at which a device changes by itself in a way a waiting guest could
    // see (the radio's acknowledgement word); UINT64_MAX: none.
    uint64_t next_device_change_ns() const;

    void set_radio(RadioLink *radio) { radio_ = radio; }
    uint64_t service_calls() const { return service_calls_; }
    // Answered calls of one service since the start.
    uint64_t calls_of(uint32_t gate, uint32_t number) const;
    uint64_t service_events_dropped() const { return service_events_dropped_; }
    uint32_t io_pins() const { return io_level_; }

    void set_trace(TraceSink *sink) { trace_ = sink; }
    bool tracing() const { return trace_ != nullptr; }
    void emit(TraceEvent event);
    TraceEvent event(std::string kind) const;

private:
    // Until when a repeatable service answers the same call the same; empty: not repeatable.
    using StableUntil = std::function<uint64_t(const ServiceCall &)>;
    struct Entry {
        const ServiceInfo *info = nullptr;
        ServiceHandler handler;
        StableUntil stable_until;
    };
    Entry *entry(uint32_t gate, uint32_t number);
    // A service of the general gate.
    void serve(uint32_t number, ServiceHandler handler);
    // Declares a service of the general gate repeatable (see last_call_repeat): answering it again
    // with the same arguments leaves every device as it was. Without until its answer depends on
    // no time of its own.
    void repeatable(uint32_t number, StableUntil until = {});
    // A service that only sets one of the model's switches, answering 0.
    void serve_switch(uint32_t number, bool &setting, bool value);
    // One registration per device family, each in that family's source file
    // (system_services.cpp, timer_services.cpp, ...; install_audio in audio_services.cpp).
    void install_system_services();
    void install_timer_services();
    void install_input_services();
    void install_motor_services();
    void install_lamp_services();
    void install_led_register();
    void install_camera_services();
    void install_radio_services();
    void install_card_services();
    void install_audio();
    void trace_device_changes(const MotorState &motors, const LampState &lamp);
    void trace_unmodelled_write(uint32_t addr, uint32_t value);
    uint32_t card_call(ServiceContext &ctx, const char *op, int32_t result, const std::u16string *path);
    uint32_t card_read(ServiceContext &ctx);
    uint32_t card_write(ServiceContext &ctx);

    ModelConfig config_;
    VirtualClock clock_;
    Card card_;
    TraceSink *trace_ = nullptr;
    std::array<std::array<Entry, 128>, 2> services_{};
    std::map<uint32_t, Register> registers_;

    MotorState motors_;
    LampState lamp_;
    uint32_t led_port_;
    std::array<uint32_t, 256> adc_{};
    uint64_t timer2_start_ns_ = 0;
    uint32_t video_callback_ = 0;
    bool radio_video_open_ = false;
    uint8_t last_frame_index_ = 0;
    bool fs_open_ = false;
    RadioLink *radio_ = nullptr;
    uint64_t service_calls_ = 0;
    std::array<std::array<uint64_t, 128>, 2> call_counts_{};
    uint64_t service_events_ = 0;
    uint64_t service_events_dropped_ = 0;
    uint64_t events_emitted_ = 0;  // besides service lines: a call that writes one is not repeatable
    CallRepeat last_repeat_;
    uint64_t timer0_start_ns_ = 0, timer1_start_ns_ = 0;
    uint32_t pd_timer_ = 0;
    bool radio_started_ = false;
    uint32_t io_output_ = 0, io_pullup_ = 0, io_level_ = 0;
    Camera camera_;
    RobotAudio audio_;
    uint64_t devices_ns_ = 0;  // time the sound devices stand at
    std::function<uint64_t()> instruction_source_;
    Frame shown_frame_{};
    uint64_t shown_number_ = 0;
};

}  // namespace steerwell::sim
