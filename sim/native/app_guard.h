// What keeps a native app's crash or hang from taking the simulator with it: signal handlers for
// the app thread, its alternate signal stack, and the way back to the engine's hand-over.
//
// NOTES
// - The design: a crash of the app (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT from
//   abort) is a signal on the app thread itself. The handler runs on an alternate signal stack of
//   that thread (so a stack overflow can be handled), records the signal and its address in the
//   thread's AppGuard (plain words, nothing else) and leaves with siglongjmp to the top of the
//   app thread, where the thread hands the turn back and ends. No report is written from the
//   handler: the engine's thread builds it afterwards from those words, as for any guest fault.
// - Why not the alternatives: a report written from the handler could use async-signal-safe
//   calls only (no JSON, no PNG, no malloc), so summary.json, the trace's last line and the card
//   would be lost; resuming the faulting code is impossible; unwinding with an exception from a
//   signal handler is undefined. The jump abandons the app's frames between the fault and the
//   top of its thread without running their destructors: the app is dead and never runs again.
//   Its shared object stays loaded (never dlclose'd) because its own destructors could touch the
//   state it broke.
// - Only the app's own code is guarded: in_app is set while the app thread runs app code (its
//   steerwell_main, its frame callback) and cleared while it is inside the engine (a service
//   call, a bus access). A fault inside the engine's code, or on any other thread, is the
//   simulator's own and goes to the handler that was there before (the default one: a core
//   dump), so its bugs are never hidden.
// - Hangs: the engine's thread watches the number of service calls while the app has the turn;
//   when it stands still for the watchdog period (wall time) it sends kWatchdogSignal to the app
//   thread. In app code the handler jumps back as for a crash; inside the engine (which a hang
//   never is) it only sets interrupt, which the gate turns into the end of the run on its way out.
// - What it cannot guard: a stray write of the app into the simulator's own memory before it
//   crashes, an app that installs its own handlers for these signals or blocks them, and an app
//   thread that never comes back from the watchdog's signal (the engine then stops waiting for
//   it and leaves it running until the process ends).
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <memory>

namespace steerwell::sim {

constexpr int kWatchdogSignal = SIGUSR2;

struct AppGuard {
    sigjmp_buf top;                      // the top of the app thread
    volatile sig_atomic_t in_app = 0;    // the thread runs the app's code
    volatile sig_atomic_t signal = 0;    // what ended the app; 0: nothing
    volatile sig_atomic_t interrupt = 0; // the watchdog fired while the thread was in the engine
    void *volatile address = nullptr;    // the fault's address (si_addr) for SIGSEGV, SIGBUS, SIGILL, SIGFPE
};

// Installs the handlers once per process; the guard of the calling thread from then on (null:
// none). The guard must outlive the thread's use of it.
void guard_this_thread(AppGuard *guard);

// The calling thread's alternate signal stack while it lives.
class AltSignalStack {
public:
    AltSignalStack();
    ~AltSignalStack();
    AltSignalStack(const AltSignalStack &) = delete;
    AltSignalStack &operator=(const AltSignalStack &) = delete;

private:
    std::unique_ptr<char[]> memory_;
    bool installed_ = false;
};

// "SIGSEGV" and so on.
const char *crash_signal_name(int signal);

}  // namespace steerwell::sim
