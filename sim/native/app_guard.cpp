/*
 * Routes the guarded signals by the state of the thread they arrive on. A thread that has
 * registered a guard and is running app code records the signal and jumps back to the guard's top;
 * otherwise the signal goes to the action saved at installation, except that the watchdog's signal
 * only sets a flag when a guarded thread is in the engine.
 */
#include "app_guard.h"

#include <signal.h>

#include <mutex>

namespace steerwell::sim {
namespace {

constexpr int kGuarded[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, kWatchdogSignal};
constexpr size_t kAltStackSize = 64 * 1024;

thread_local AppGuard *thread_guard = nullptr;
struct sigaction previous[NSIG];

bool has_address(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

// Not the app's signal: what would have happened without these handlers.
void pass_on(int sig, siginfo_t *info, void *context) {
    const struct sigaction &before = previous[sig];
    if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) return before.sa_sigaction(sig, info, context);
    if (before.sa_handler == SIG_IGN) return;
    if (before.sa_handler != SIG_DFL) return before.sa_handler(sig);
    if (sig == kWatchdogSignal) return;  // meant for an app thread that has ended since
    // Default action: put it back and let the signal happen again (a fault re-runs its
    // instruction; abort's and other sent signals are raised anew).
    sigaction(sig, &before, nullptr);
    // A positive si_code marks a fault raised by the kernel, which recurs when the handler
    // returns. A sent signal has no instruction to repeat, so it is raised again; it stays blocked
    // until this handler returns.
    if (!has_address(sig) || info->si_code <= 0) raise(sig);
}

void on_signal(int sig, siginfo_t *info, void *context) {
    AppGuard *g = thread_guard;
    if (!g) return pass_on(sig, info, context);
    if (sig == kWatchdogSignal && !g->in_app) {
        g->interrupt = 1;
        return;
    }
    if (!g->in_app) return pass_on(sig, info, context);
    // Cleared before the jump, so a fault in the engine's code after it is passed on instead of
    // jumping again.
    g->in_app = 0;
    g->signal = sig;
    g->address = has_address(sig) ? info->si_addr : nullptr;
    siglongjmp(g->top, 1);
}

void install_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : kGuarded) sigaction(sig, &action, &previous[sig]);
}

}  // namespace

void guard_this_thread(AppGuard *guard) {
    static std::once_flag once;
    // Installing twice would save on_signal as its own predecessor, and pass_on would then call it
    // without end.
    std::call_once(once, install_handlers);
    thread_guard = guard;
}

AltSignalStack::AltSignalStack() : memory_(new char[kAltStackSize]) {
    stack_t st{};
    st.ss_sp = memory_.get();
    st.ss_size = kAltStackSize;
    installed_ = sigaltstack(&st, nullptr) == 0;
}

AltSignalStack::~AltSignalStack() {
    if (!installed_) return;
    stack_t st{};
    // Disabled before memory_ is freed. This must run on the thread that made the object, as
    // sigaltstack acts on the calling thread.
    st.ss_flags = SS_DISABLE;
    sigaltstack(&st, nullptr);
}

const char *crash_signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case kWatchdogSignal: return "the watchdog's signal";
    }
    return "a signal";
}

}  // namespace steerwell::sim
