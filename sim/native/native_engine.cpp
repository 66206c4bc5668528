/*
 * Loads an app as a shared object and runs it on its own thread, in strict turns with the thread
 * that calls run(). The app's service calls and bus accesses come in through static entry points,
 * which find the engine by a thread-local pointer and pass the request to the model. A service
 * call is also where frames are delivered, pauses taken and limits checked. A run that ends inside
 * a call is left by throwing Unwind up to app_thread; a crash or hang comes back by a signal jump
 * instead, and run() then builds the result.
 */
#include "native_engine.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Audio.h"
#include "OSAPI.h"
#include "hw_regs.h"
#include "native_services.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

// The engine whose app runs on this thread; null on every other thread.
thread_local NativeEngine *app_engine = nullptr;

const OSAPI_HostBus kBus = {&NativeEngine::bus_read32, &NativeEngine::bus_write32, &NativeEngine::bus_ptr};

constexpr size_t kMaxCallbacks = 0x10000;  // tokens stay below 0x80000000

// The app thread inside the engine's code: a fault there is the simulator's own (app_guard.h).
class InEngine {
public:
    // Made only on entry from app code, because the destructor sets in_app to 1 rather than
    // restoring an earlier value. It also runs when Unwind passes through, so the app's
    // destructors are still guarded as app code until a catch clears the flag.
    explicit InEngine(AppGuard &guard) : guard_(guard) { guard_.in_app = 0; }
    ~InEngine() { guard_.in_app = 1; }
    InEngine(const InEngine &) = delete;
    InEngine &operator=(const InEngine &) = delete;

private:
    AppGuard &guard_;
};

void warn_foreign_thread() {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
        std::fputs("steerwell-sim: a service call or bus access from a thread other than the app's was answered 0\n",
                   stderr);
    }
}

std::string dl_error(const std::string &what) {
    const char *e = dlerror();
    return what + ": " + (e ? e : "unknown error");
}

template <typename T>
T symbol(void *handle, const char *name, const fs::path &app) {
    dlerror();
    void *p = dlsym(handle, name);
    if (!p) {
        throw NativeEngineError(app.string() + " has no " + name +
                                " (link the app with the host runtime library and -Wl,-u,steerwell_main)");
    }
    return reinterpret_cast<T>(p);
}

}  // namespace

// ---- Pointer arguments ---------------------------------------------------------------------------

uint32_t NativeEngine::ArgumentWindows::open(int index, uintptr_t host) {
    // Remembers the host address for this argument and gives the model a 32-bit window address in
    // its place. A null pointer stays 0, so the model can still tell that it is null.
    host_[static_cast<size_t>(index)] = host;
    return host ? argument_window(index + 1) : 0;
}

void *NativeEngine::ArgumentWindows::resolve(uint32_t addr, uint32_t size) const {
    const uint32_t n = addr / kArgumentWindowSpan;  // window n is argument n
    if (n < 1 || n > host_.size()) return nullptr;
    const uintptr_t host = host_[n - 1];
    const uint32_t offset = addr - argument_window(static_cast<int>(n));
    // The size is compared with what is left of the window, so no sum can overflow in 32 bits. The
    // last test rejects a host address that would wrap round the end of the address space.
    if (!host || size > kArgumentWindowSpan - offset || host + offset < host) return nullptr;
    return reinterpret_cast<void *>(host + offset);
}

bool NativeEngine::ArgumentWindows::read(uint32_t addr, void *out, uint32_t size) {
    const void *p = resolve(addr, size);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
}

bool NativeEngine::ArgumentWindows::write(uint32_t addr, const void *data, uint32_t size) {
    void *p = resolve(addr, size);
    if (!p) return false;
    std::memcpy(p, data, size);
    return true;
}

// ---- Loading -------------------------------------------------------------------------------------

NativeEngine::NativeEngine(RobotModel &model, const fs::path &app, NativeConfig config)
    : model_(model), config_(config), calls_(config.recent_calls), frames_(model, FrameCallbackLimits{config.deliver_frames}) {
    // Comes first, since the lines below use the entry points and buffer it finds. When it throws,
    // the engine's destructor does not run, so load undoes its own work before throwing.
    load(app);
    for (const uint32_t page : model_.sound_pages()) sound_pages_.insert(page);
    set_gate_(&NativeEngine::gate_entry);
    set_bus_(&kBus);
    const uint8_t *buffer = audio_buffer_;
    const size_t size = audio_buffer_size_;
    // The runtime hands the unit the low 32 bits of its buffer's address; only that buffer answers.
    model_.audio().set_memory([buffer, size](uint32_t addr, uint8_t *dst, size_t n) {
        // Unsigned arithmetic covers both ends: an address below the buffer wraps to a huge offset
        // and fails the size test. With a buffer whose low word is 0x1000, address 0x0FFF gives
        // offset 0xFFFFFFFF.
        const uint32_t offset = addr - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
        if (!buffer || offset >= size || n > size - offset) return false;
        std::memcpy(dst, buffer + offset, n);
        return true;
    });
}

void NativeEngine::load(const fs::path &app) {
    std::error_code ec;
    const fs::path path = fs::absolute(app, ec);
    if (ec || !fs::is_regular_file(path, ec)) throw NativeEngineError("no app " + app.string());
    loaded_ = path;
    // dlopen hands out the object already loaded from the same file: its runtime state would be
    // shared. A private copy under another name is a separate object.
    if (void *already = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        // A successful RTLD_NOLOAD still takes a reference; this gives it back, so the object's
        // other user alone decides how long it stays.
        dlclose(already);
        std::string folder = (fs::temp_directory_path() / "steerwell-native-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string itself, so folder holds the real name
        // afterwards.
        if (!mkdtemp(folder.data())) throw NativeEngineError("cannot make a folder for a private copy of " + path.string());
        private_folder_ = folder;
        loaded_ = private_folder_ / path.filename();
        fs::copy_file(path, loaded_, ec);
        if (ec) {
            fs::remove_all(private_folder_, ec);
            throw NativeEngineError("cannot copy " + path.string() + ": " + ec.message());
        }
    }
    handle_ = dlopen(loaded_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // The reason is copied out before the clean-up, because dlerror's text does not last.
        const std::string why = dl_error("cannot load " + path.string());
        if (!private_folder_.empty()) fs::remove_all(private_folder_, ec);
        throw NativeEngineError(why);
    }
    try {
        main_ = symbol<MainFunction>(handle_, "steerwell_main", path);
        set_gate_ = symbol<void (*)(OSAPI_HostGate)>(handle_, "OSAPI_Host_SetGate", path);
        set_bus_ = symbol<void (*)(const OSAPI_HostBus *)>(handle_, "OSAPI_Host_SetBus", path);
    } catch (...) {
        dlclose(handle_);
        if (!private_folder_.empty()) fs::remove_all(private_folder_, ec);
        throw;
    }
    // Optional: an app without audio playback may have lost it to the linker.
    audio_buffer_ = static_cast<const uint8_t *>(dlsym(handle_, "Audio_Buffer"));
    // Without the buffer the size is 0, and the reader installed by the constructor refuses all
    // addresses.
    audio_buffer_size_ = audio_buffer_ ? AUDIO_BUFFER_SIZE : 0;
}

NativeEngine::~NativeEngine() {
    std::error_code ec;
    if (abandoned_) {
        // The app thread never came back from the watchdog: it keeps its code and its runtime.
        thread_.detach();
        model_.audio().set_memory([](uint32_t, uint8_t *, size_t) { return false; });
        return;
    }
    if (thread_.joinable()) {
        {
            // A paused app thread sleeps in wait_at_call until app_turn_ is set. Both flags change
            // under one lock, so it wakes, sees stopping_ and unwinds its stack to app_thread,
            // which lets join return. A thread that has already ended is simply joined.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            app_turn_ = true;
        }
        turn_changed_.notify_all();
        thread_.join();
    }
    // The constructor's reader holds an address inside the app's object. It is replaced before
    // dlclose, or a later sound read by the model would touch unmapped memory.
    model_.audio().set_memory([](uint32_t, uint8_t *, size_t) { return false; });
    if (crashed_) return;  // its destructors could touch the state it broke: it stays loaded
    set_gate_(nullptr);
    set_bus_(nullptr);
    dlclose(handle_);
    if (!private_folder_.empty()) fs::remove_all(private_folder_, ec);
}

// ---- Turns ---------------------------------------------------------------------------------------

RunResult NativeEngine::run() {
    // Once the run has ended, further calls give the same result and never wake the app.
    if (ended_) return result_;
    {
        std::unique_lock lock(mutex_);
        app_turn_ = true;
        // The first call starts the app, later ones wake it where it paused. The lock is held
        // until the wait begins, so the app cannot hand the turn back unnoticed in between.
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { app_thread(); });
        } else {
            turn_changed_.notify_all();
        }
        wait_for_app(lock);
    }
    // A crashed or hung app thread could not write a result, so it is made here, once, on the
    // caller's thread.
    if ((guard_.signal || abandoned_) && !crashed_) end_with_signal();
    result_.instructions = 0;
    result_.time_ns = model_.clock().now_ns();
    // Runs after the result is complete, because a new RunResult replaces the old one whenever a
    // run pauses or ends.
    calls_.fill(result_);
    return result_;
}

void NativeEngine::wait_for_app(std::unique_lock<std::mutex> &lock) {
    const auto app_back = [this] { return !app_turn_; };
    // A watchdog period of 0 turns the watchdog off: the wait then lasts as long as the app keeps
    // the turn.
    if (!config_.watchdog_ns) return turn_changed_.wait(lock, app_back);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(config_.watchdog_ns);
    // Polls at a quarter of the period, but at least ten times a second: 200 ms gives a poll each
    // 50 ms, 2 s one each 100 ms. A hang is thus noticed at most about one poll after the period
    // is over.
    const auto poll = std::min<Clock::duration>(period / 4, std::chrono::milliseconds(100));
    // Only gate_entry raises this count. Bus accesses do not, so an app that does nothing but poll
    // registers for a whole period counts as hung.
    uint64_t seen = progress_.load(std::memory_order_relaxed);
    auto since = Clock::now();
    bool signalled = false;
    while (!turn_changed_.wait_for(lock, poll, app_back)) {
        const auto now = Clock::now();
        const uint64_t calls = progress_.load(std::memory_order_relaxed);
        // After the signal, new calls no longer restart the period; the app has been told to stop.
        if (!signalled && calls != seen) {
            seen = calls;
            since = now;
        } else if (!signalled && now - since >= period) {
            pthread_kill(thread_.native_handle(), kWatchdogSignal);
            signalled = true;
            // Restarted so that the app thread gets a full second to come back from the signal
            // before it is given up.
            since = now;
        } else if (signalled && now - since >= std::chrono::seconds(1)) {
            abandoned_ = true;  // the signal is blocked or ignored: stop waiting (app_guard.h)
            return;
        }
    }
}

void NativeEngine::end_with_signal() {
    const int sig = guard_.signal;
    result_ = RunResult{};
    result_.reason = StopReason::GuestFault;
    result_.fault = FaultKind::CpuException;
    // Still true after a crash in the callback, since the jump skipped the line in deliver_frame
    // that clears it.
    const char *where = in_callback_ ? " in its frame callback" : "";
    char text[200];
    // An abandoned thread never ran the handler's jump, so signal may still be 0 here; the flag
    // alone selects this message.
    if (sig == kWatchdogSignal || abandoned_) {
        if (in_callback_) result_.fault = FaultKind::FrameOverrun;
        std::snprintf(text, sizeof text, "the app made no service call for %.3g s of wall time%s: stopped%s",
                      config_.watchdog_ns / 1e9, where, abandoned_ ? " (it did not come back and still runs)" : "");
    } else if (sig == SIGABRT) {
        std::snprintf(text, sizeof text, "the app aborted (SIGABRT)%s", where);
    } else if (guard_.address) {
        std::snprintf(text, sizeof text, "the app crashed: %s at address %p%s", crash_signal_name(sig), guard_.address, where);
    } else {
        std::snprintf(text, sizeof text, "the app crashed: %s%s", crash_signal_name(sig), where);
    }
    result_.message = text;
    ended_ = true;
    crashed_ = true;
}

void NativeEngine::hand_back() {
    {
        std::lock_guard lock(mutex_);
        // Whatever the other thread will read, such as result_, must be written before this: the
        // lock makes those writes visible to it, and from here on it may proceed.
        app_turn_ = false;
    }
    turn_changed_.notify_all();
}

void NativeEngine::app_thread() {
    app_engine = this;
    // Lives in this frame, outside the part that a jump abandons, so its destructor runs on the
    // crash path too.
    const AltSignalStack alt_stack;
    guard_this_thread(&guard_);
    // The second argument saves the signal mask. The handler runs with its signal blocked, and
    // siglongjmp must restore the mask, or the signal would stay blocked on this thread.
    if (sigsetjmp(guard_.top, 1)) {
        // Back from a crash or the watchdog (app_guard.h): nothing on this path allocates.
        guard_this_thread(nullptr);
        app_engine = nullptr;
        hand_back();
        return;
    }
    // Set only now that top is valid; a signal taken as the app's before sigsetjmp would jump to
    // an unfilled buffer.
    guard_.in_app = 1;
    try {
        const int status = main_();
        guard_.in_app = 0;
        // Already true when the app caught Unwind itself and then returned normally. The result of
        // the call that ended the run is kept.
        if (!ended_) {
            result_ = RunResult{};
            result_.reason = StopReason::Exit;
            result_.message = "steerwell_main returned " + std::to_string(status) + " without OSAPI_Exit";
            ended_ = true;
        }
    } catch (const Unwind &) {
        // The run ended in a service call; the stack is unwound up to here.
        guard_.in_app = 0;
    } catch (const std::exception &e) {
        guard_.in_app = 0;
        // As above, a run that has already ended keeps its first result, even if the app's own
        // clean-up throws something else.
        if (!ended_) {
            result_ = RunResult{};
            result_.reason = StopReason::GuestFault;
            result_.fault = FaultKind::CpuException;
            result_.message = std::string("the app let an exception escape: ") + e.what();
            ended_ = true;
        }
    } catch (...) {
        guard_.in_app = 0;
        if (!ended_) {
            result_ = RunResult{};
            result_.reason = StopReason::GuestFault;
            result_.fault = FaultKind::CpuException;
            result_.message = "the app let an exception escape";
            ended_ = true;
        }
    }
    guard_this_thread(nullptr);
    app_engine = nullptr;
    hand_back();
}

void NativeEngine::finish(StopReason reason, FaultKind fault, std::string message, std::optional<uint32_t> fault_address) {
    // Ends the run from inside the app thread and never returns; callers count on that, as they
    // have no value to give afterwards. ended_ must be set before the throw, because destructors
    // that run while the stack unwinds may make service calls or bus accesses, and these must not
    // reach the model.
    windows_.close_all();
    in_callback_ = false;
    result_ = RunResult{};
    result_.reason = reason;
    result_.fault = fault;
    result_.message = std::move(message);
    result_.fault_address = fault_address;
    ended_ = true;
    throw Unwind{};
}

void NativeEngine::wait_at_call() {
    for (;;) {
        // Loops because a resumed run may find its deadline still in the past; it then pauses
        // again at once. The time limit is tested first, so it ends the run even when a pause is
        // due at the same moment.
        const uint64_t now = model_.clock().now_ns();
        if (config_.max_time_ns && now >= config_.max_time_ns) {
            finish(StopReason::TimeLimit, FaultKind::None, "virtual time limit reached");
        }
        if (now < deadline_ns_) return;
        // Written while the app still has the turn; after hand_back the other thread reads it.
        result_ = RunResult{};
        result_.reason = StopReason::Paused;
        hand_back();
        std::unique_lock lock(mutex_);
        turn_changed_.wait(lock, [this] { return app_turn_; });
        if (stopping_) {
            // Set without touching result_: the engine is being destroyed and nobody asks for a
            // result any more.
            ended_ = true;  // calls made while unwinding stay away from the model
            throw Unwind{};
        }
    }
}

// ---- The gate ------------------------------------------------------------------------------------

uint32_t NativeEngine::gate_entry(uint32_t gate, uint32_t service, const uintptr_t args[4]) {
    NativeEngine *e = app_engine;
    if (!e) {
        warn_foreign_thread();
        return 0;
    }
    // Marks the thread as in the engine before anything else can fail, and back in the app on each
    // way out, including a throw.
    const InEngine in_engine(e->guard_);
    e->progress_.fetch_add(1, std::memory_order_relaxed);
    return e->answer(gate, service, args);
}

uint32_t NativeEngine::callback_token(uintptr_t function) {
    if (!function) return 0;
    // The same function gets the same token each time, so an app that registers one callback again
    // and again uses a single entry.
    auto it = std::find(callbacks_.begin(), callbacks_.end(), function);
    if (it == callbacks_.end()) {
        if (callbacks_.size() == kMaxCallbacks) {
            finish(StopReason::GuestFault, FaultKind::BadServiceArgument,
                   "more than " + std::to_string(kMaxCallbacks) + " different callback functions");
        }
        callbacks_.push_back(function);
        it = callbacks_.end() - 1;
    }
    // Entry 0 gets base + 0x10, entry 1 base + 0x20. The base itself is never given out, and null
    // stays 0.
    return kCallbackTokenBase + 0x10u * static_cast<uint32_t>(it - callbacks_.begin() + 1);
}

NativeEngine::Callback NativeEngine::callback_for(uint32_t token) const {
    const uint32_t n = (token - kCallbackTokenBase) / 0x10u;
    // The reverse of callback_token: base + 0x20 gives n = 2, entry 1. A token below the base
    // wraps in the subtraction above, but is refused here before n is used as an index.
    if (token < kCallbackTokenBase || token % 0x10u || n < 1 || n > callbacks_.size()) return nullptr;
    return reinterpret_cast<Callback>(callbacks_[n - 1]);
}

uint32_t NativeEngine::answer(uint32_t gate, uint32_t service, const uintptr_t args[4]) {
    if (ended_) {
        // The run is over: unwind the app (again, if it caught the first one), but never throw
        // while it unwinds already.
        if (std::uncaught_exceptions() > 0) return 0;
        throw Unwind{};
    }
    // The signal handler can only leave a flag while the thread is in the engine. It is acted on
    // here, at the start of a call, where throwing is possible.
    if (guard_.interrupt) {
        finish(StopReason::GuestFault, FaultKind::CpuException, "the app was stopped by the watchdog inside a service call");
    }
    // Calls made by the frame callback skip this block: a frame is never delivered inside another,
    // and the run does not pause halfway through one.
    if (!in_callback_) {
        // Both checks are on every call; most calls pass them at once.
        if (frames_.due_now()) deliver_frame();
        // Read after the frame delivery, because service calls in the callback may have advanced
        // the clock.
        const uint64_t now = model_.clock().now_ns();
        if (now >= deadline_ns_ || (config_.max_time_ns && now >= config_.max_time_ns)) wait_at_call();
    }

    ServiceCall call;
    call.gate = gate;
    call.number = service;
    if (gate != OSAPI_GATE_GENERAL && gate != OSAPI_GATE_AUDIO_FRAME) {
        char text[64];
        std::snprintf(text, sizeof text, "gate 0x%" PRIX32 " is not a service gate (service %" PRIu32 ")", gate, service);
        finish(StopReason::GuestFault, FaultKind::UnknownGate, text);
    }
    // The model works with 32-bit words, the app with host-sized ones. Plain words are cut to 32
    // bits, while pointers and functions, which would not survive that, become window addresses
    // and tokens.
    const ArgumentKinds kinds = argument_kinds(gate, service);
    for (int i = 0; i < 4; ++i) {
        const uintptr_t word = args[i];
        switch (kinds[static_cast<size_t>(i)]) {
        case ArgumentKind::Word: call.args[static_cast<size_t>(i)] = static_cast<uint32_t>(word); break;
        case ArgumentKind::Memory: call.args[static_cast<size_t>(i)] = windows_.open(i, word); break;
        case ArgumentKind::Function: call.args[static_cast<size_t>(i)] = callback_token(word); break;
        }
    }

    const ServiceAnswer answer = [&] {
        try {
            return model_.call(call, windows_);
        } catch (const std::exception &x) {
            // finish throws, so the lambda needs no value on this path. An exception from the
            // model is thereby reported as a host error and not blamed on the app.
            finish(StopReason::HostError, FaultKind::None, std::string("the model failed: ") + x.what());
        }
    }();
    // Windows are valid for one call only; an address kept by the model for later no longer
    // resolves.
    windows_.close_all();
    if (answer.outcome == ServiceOutcome::Fault) {
        finish(StopReason::GuestFault, fault_kind_of(answer), answer.fault,
               answer.has_fault_address ? std::optional<uint32_t>(answer.fault_address) : std::nullopt);
    }

    try {
        // Before the exit test, so the call that ends the run is recorded too. A faulted call has
        // already left through finish above and is not added.
        calls_.add(call);
    } catch (const std::exception &x) {
        finish(StopReason::HostError, FaultKind::None, std::string("the call observer failed: ") + x.what());
    }
    if (answer.outcome == ServiceOutcome::Exit) finish(StopReason::Exit, FaultKind::None, "");
    return call.result;
}

void NativeEngine::deliver_frame() {
    // The model holds only the token, which is turned back into a function here. With no callback
    // registered the frame is not begun at all.
    const Callback callback = callback_for(model_.video_callback());
    if (!callback) return;
    // Kept in a member so that the callback changes this copy in place; finish below receives it
    // as the callback left it.
    frame_ = frames_.begin(0);

    in_callback_ = true;
    // The thread is inside gate_entry's InEngine, so the flag is turned round by hand for the
    // callback. Each way out below clears it again before engine code continues, or a fault there
    // would be taken for the app's.
    guard_.in_app = 1;
    try {
        callback(reinterpret_cast<uintptr_t>(frame_.data()), kFrameWidth, kFrameHeight);
        guard_.in_app = 0;
    } catch (const Unwind &) {
        // A service call in the callback ended the run and its result is already stored, so the
        // exception just travels on.
        guard_.in_app = 0;
        throw;
    } catch (const std::exception &x) {
        guard_.in_app = 0;
        finish(StopReason::GuestFault, FaultKind::CpuException,
               std::string("the frame callback let an exception escape: ") + x.what());
    } catch (...) {
        guard_.in_app = 0;
        finish(StopReason::GuestFault, FaultKind::CpuException, "the frame callback let an exception escape");
    }
    in_callback_ = false;
    // Natively a callback cannot be timed: it counts no instructions and never overruns.
    frames_.finish(0, frame_.data());
}

// ---- The bus -------------------------------------------------------------------------------------

bool NativeEngine::sound_address(uint32_t addr) const {
    // One unsigned comparison tests both ends of the ring, as a lower address wraps to a large
    // value. Other addresses are cut down to their page's start and looked up among the model's
    // sound pages.
    return addr - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE || sound_pages_.count(addr & ~(RobotModel::kPageSize - 1));
}

uint32_t NativeEngine::bus_read32(uint32_t addr) {
    NativeEngine *e = app_engine;
    if (!e) {
        warn_foreign_thread();
        return 0;
    }
    // Unlike a service call, a bus access after the end does not unwind; it reads 0, and writes
    // are dropped.
    if (e->ended_) return 0;
    const InEngine in_engine(e->guard_);
    try {
        return e->sound_address(addr) ? e->model_.sound_read(addr) : e->model_.bus_read(addr, 4);
    } catch (const std::exception &x) {
        e->finish(StopReason::HostError, FaultKind::None, std::string("the model failed: ") + x.what());
    }
}

void NativeEngine::bus_write32(uint32_t addr, uint32_t value) {
    NativeEngine *e = app_engine;
    if (!e) {
        warn_foreign_thread();
        return;
    }
    if (e->ended_) return;
    const InEngine in_engine(e->guard_);
    try {
        if (e->sound_address(addr)) {
            e->model_.sound_write(addr, value);
        } else {
            e->model_.bus_write(addr, 4, value);
        }
    } catch (const std::exception &x) {
        e->finish(StopReason::HostError, FaultKind::None, std::string("the model failed: ") + x.what());
    }
}

void *NativeEngine::bus_ptr(uint32_t addr) {
    NativeEngine *e = app_engine;
    if (!e) {
        warn_foreign_thread();
        return nullptr;
    }
    // Only the capture ring can be reached by pointer; other addresses get null.
    if (e->ended_ || addr - HW_CAPTURE_RING_BASE >= HW_CAPTURE_RING_SIZE) return nullptr;
    const InEngine in_engine(e->guard_);
    e->model_.advance_devices();  // the ring as it stands now
    return e->model_.audio().ptr(addr);
}

}  // namespace steerwell::sim
