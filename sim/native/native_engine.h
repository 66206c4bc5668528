// The native engine: runs an application built for the host (a shared object of the app's Start,
// Run and End linked with the host runtime library) against the same robot model as the emulator.
//
// NOTES
// - Loading: the app is dlopen'ed with RTLD_NOW | RTLD_LOCAL; the engine looks up
//   steerwell_main, OSAPI_Host_SetGate and OSAPI_Host_SetBus in it and installs its own gate and
//   bus in that copy of the runtime. Each engine has its own runtime state: when the same file is
//   already loaded in this process (another engine holds it), the engine loads a private copy
//   from a temporary folder instead, removed again when the engine goes.
// - Threads and turns: steerwell_main runs on a thread of its own, the app thread. Exactly one
//   of the two threads has the turn: run() hands it to the app and blocks until it comes back,
//   which is when a service call pauses (deadline), the run ends (OSAPI_Exit, steerwell_main
//   returning, a fault, the time limit) or the app thread ends. The model, the trace, the call
//   observer and the frame callback are only ever touched by the thread that has the turn, so
//   nothing in them needs a lock and a run repeats exactly.
// - Virtual time: there are no instructions (instructions stay 0 in every result). Time moves by
//   the model's cost of each service call and by sleeps, nothing else; a loop that waits on a
//   register without making a service call sees no time pass.
// - Pausing: at the entry of a service call, before it is answered, when the virtual time has
//   reached the time limit (TimeLimit, the run ends) or the deadline (Paused: the call waits there
//   and is answered when run() is called again with a later deadline).
// - Frames: at the entry of a service call (not one made from inside the frame callback), when a
//   host callback is attached and a camera frame is due, the engine copies the frame into its
//   own 160 x 120 YUYV buffer and calls the callback on the app thread with (buffer, 160, 120);
//   the frame as the callback left it goes to model.set_shown_frame. Deadlines wait for the
//   callback's return. FrameStats counts delivered callbacks; instructions and overruns stay 0:
//   natively a callback cannot be timed; one that never returns is stopped by the watchdog (Hangs).
// - Pointer arguments: which words are data pointers and which are functions comes from the
//   parameter types of osapi_services.def (native_services.h). While a call is answered, pointer
//   argument N (1..4) is handed to the model as the pseudo address N * 0x10000000, the base of a
//   256 MiB window that the engine's GuestMemory turns back into the host pointer plus the
//   offset. Any other address (another call's window, a window of an argument that was no
//   pointer, 0 for a NULL pointer, past the window's end) is refused, which the model reports as
//   the guest fault BadServiceArgument. The trace and the recent calls show the pseudo addresses,
//   so they do not change with where the host placed the app's memory. A host function pointer
//   becomes a token 0x7F0000N0 (N = 1, 2, ... per distinct function); the model keeps the token,
//   the engine the function. Plain words go on as their low 32 bits, as the robot would see them.
// - Addresses the model answers (OSAPI_GetAdcPosAddr) are hardware addresses: the runtime reads
//   them through the bus (the position word, the capture ring with hw_ptr, the audio unit's
//   registers and the LED port). The audio unit is given the low 32 bits of the runtime's
//   Audio_Buffer; the engine resolves them against that buffer of the loaded app and nothing else.
// - Faults the engine sees are reported as the emulator reports them: a gate other than 0xF0 and
//   0xF1 (UnknownGate), a number not in the table (UnknownService), a refused address
//   (BadServiceArgument), an exception that leaves the app (CpuException). There is no guard word
//   and no pc: both are 0.
// - Crashes: a fault of the app's own code on the app thread (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
//   SIGTRAP, abort's SIGABRT) ends the run as the guest fault CpuException, "the app crashed:
//   SIGSEGV at address 0x10" (in the frame callback: said so), with the last service calls, the
//   trace and the summary as after any fault (exit status 3 from steerwell-sim). How: app_guard.h
//   (a handler on the app thread's alternate signal stack jumps back to the top of the app
//   thread; the engine's thread writes the report). The app never runs again and its shared
//   object stays loaded.
// - Hangs: natively virtual time moves only at service calls, so a loop without them would
//   never reach the time limit. While the app has the turn, a watchdog on wall time counts its
//   service calls: none for NativeConfig::watchdog_ns (default 5 s) and the app is stopped,
//   reported as the guest fault CpuException "the app made no service call for 5 s of wall time"
//   (in the frame callback: FrameOverrun). 0 switches the watchdog off.
// - What it cannot guard: the app runs in the simulator's process, so a stray write of the app
//   into the simulator's memory goes unseen until it breaks something. Sizes that the app hands
//   to a service are trusted: a count larger than its buffer overruns host memory, as it would
//   on the robot.
// - Ending: when the run ends while the app stands in a service call (a fault, the time limit,
//   OSAPI_Exit, or the engine being destroyed while paused), the gate throws a private exception
//   that unwinds the app's stack up to the top of the app thread, which then ends and is joined:
//   the thread is never detached nor left blocked. This needs unwind tables in the app and in the
//   runtime (the default of GCC and Clang on x86-64 and AArch64, with or without -fno-exceptions)
//   and no noexcept function of the app between the call and steerwell_main. An app that
//   swallows it with catch (...) meets it again at its next service call. Service calls made
//   while it unwinds (from destructors) are answered 0 without reaching the model.
// - Service calls and bus accesses from any thread other than the app thread are answered 0 and
//   never reach the model (the app has one thread, as on the robot).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app_guard.h"
#include "guest_memory.h"
#include "host/osapi_host.h"
#include "call_log.h"
#include "frame_callbacks.h"
#include "robot_engine.h"
#include "robot_model.h"
#include "service_call.h"

namespace steerwell::sim {

struct NativeConfig {
    uint64_t max_time_ns = 0;   // virtual-time limit of the run; 0: none
    size_t recent_calls = 8;    // kept for the report
    bool deliver_frames = true;
    uint64_t watchdog_ns = 5'000'000'000;  // wall time without a service call that stops the app; 0: never
};

// The pseudo addresses of the NOTES.
constexpr uint32_t kArgumentWindowSpan = 0x10000000;
constexpr uint32_t argument_window(int n) { return static_cast<uint32_t>(n) * kArgumentWindowSpan; }  // n = 1..4
constexpr uint32_t kCallbackTokenBase = 0x7F000000;

class NativeEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NativeEngine : public RobotEngine {
public:
    // Loads the app; throws NativeEngineError when it cannot be loaded or lacks the runtime.
    NativeEngine(RobotModel &model, const std::filesystem::path &app, NativeConfig config = {});
    ~NativeEngine() override;
    NativeEngine(const NativeEngine &) = delete;
    NativeEngine &operator=(const NativeEngine &) = delete;

    // Starts the app thread on the first call; see the NOTES for where it comes back.
    RunResult run() override;
    void set_deadline(uint64_t time_ns) override { deadline_ns_ = time_ns; }
    // Called on the app thread, while it has the turn, after every answered service call.
    void set_call_observer(std::function<void(const ServiceCall &)> observer) override { calls_.set_observer(std::move(observer)); }
    const FrameStats &frame_stats() const override { return frames_.stats(); }
    const char *name() const override { return "native"; }

    // The file actually loaded (the app itself, or its private copy).
    const std::filesystem::path &loaded_file() const { return loaded_; }

    // Entry points installed in the app's runtime; they find their engine through the app thread.
    static uint32_t gate_entry(uint32_t gate, uint32_t service, const uintptr_t args[4]);
    static uint32_t bus_read32(uint32_t addr);
    static void bus_write32(uint32_t addr, uint32_t value);
    static void *bus_ptr(uint32_t addr);

private:
    // Pointer arguments of the call being answered (see the NOTES).
    class ArgumentWindows : public GuestMemory {
    public:
        uint32_t open(int index, uintptr_t host);  // 0 for a NULL pointer
        void close_all() { host_.fill(0); }
        bool read(uint32_t addr, void *out, uint32_t size) override;
        bool write(uint32_t addr, const void *data, uint32_t size) override;

    private:
        void *resolve(uint32_t addr, uint32_t size) const;
        std::array<uintptr_t, 4> host_{};
    };
    struct Unwind {};  // ends the app thread; deliberately no std::exception

    using Callback = void (*)(uintptr_t, uintptr_t, uintptr_t);
    using MainFunction = int (*)();

    void load(const std::filesystem::path &app);
    void app_thread();
    uint32_t answer(uint32_t gate, uint32_t service, const uintptr_t args[4]);
    void deliver_frame();
    void wait_at_call();                     // pauses while the deadline has been reached
    [[noreturn]] void finish(StopReason reason, FaultKind fault, std::string message,
                             std::optional<uint32_t> fault_address = std::nullopt);
    void hand_back();                        // gives the turn to run()'s caller
    void wait_for_app(std::unique_lock<std::mutex> &lock);  // with the watchdog
    void end_with_signal();                  // the result after the app thread jumped back
    uint32_t callback_token(uintptr_t function);
    Callback callback_for(uint32_t token) const;
    bool ended() const { return ended_; }
    bool sound_address(uint32_t addr) const;

    RobotModel &model_;
    NativeConfig config_;
    std::filesystem::path loaded_;
    std::filesystem::path private_folder_;  // the private copy's folder, empty when none
    void *handle_ = nullptr;
    MainFunction main_ = nullptr;
    void (*set_gate_)(OSAPI_HostGate) = nullptr;
    void (*set_bus_)(const OSAPI_HostBus *) = nullptr;
    const uint8_t *audio_buffer_ = nullptr;  // the runtime's Audio_Buffer, when the app has one
    size_t audio_buffer_size_ = 0;

    // The turn (see the NOTES): guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    bool app_turn_ = false;
    bool stopping_ = false;  // the engine goes: a paused app unwinds
    std::thread thread_;
    AppGuard guard_;                       // the app thread's (app_guard.h)
    std::atomic<uint64_t> progress_{0};   // service calls and bus accesses begun, for the watchdog
    bool crashed_ = false;                 // the app thread ended by a signal: the app never runs again
    bool abandoned_ = false;               // ... or did not come back from the watchdog's signal

    // Owned by whichever thread has the turn.
    uint64_t deadline_ns_ = UINT64_MAX;
    bool ended_ = false;     // a result other than Paused stands
    bool in_callback_ = false;
    RunResult result_;
    CallLog calls_;
    FrameCallbacks frames_;
    ArgumentWindows windows_;
    std::vector<uintptr_t> callbacks_;  // token N0 is callbacks_[N - 1]
    std::unordered_set<uint32_t> sound_pages_;
    Frame frame_{};
};

}  // namespace steerwell::sim
