// A run with the debugger attached: the engine as the run sees it (RobotEngine), with the
// debugger between the run and the target.
//
// NOTES
// - The listener is opened at construction (so a bad address fails before anything runs); the
//   first run() waits for the debugger, so the guest stands before its first instruction.
// - While the target is halted nothing runs: virtual time stands still and the run's deadlines
//   (a scenario's steps) wait. A deadline reached while the target runs returns Paused to the
//   run and the debugger keeps waiting for its stop; the next run() goes on with the same resume.
// - A guest fault stops the target at the faulting instruction with the fault's signal and its
//   report on the debugger's console; resuming after it ends the run with that fault.
// - The end of the run (the application's exit, a limit, the scenario's end) is reported by
//   finish() with the run's exit status ('W'), once the run knows it.
// - Detach ('D') or a debugger that goes away: breakpoints and watchpoints are dropped and the
//   run goes on as without a debugger. Kill ('k') ends the run as a host error ("killed by the
//   debugger").
// - Monitor commands: time, keys BITS, button down|up, trace on|off (each answered service call
//   written on the debugger's console while the target runs), help.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "debug_target.h"
#include "gdb_listener.h"
#include "gdb_server.h"
#include "robot_engine.h"
#include "robot_model.h"

namespace steerwell::sim::gdb {

class DebugSession : public RobotEngine {
public:
    // target is the debugging view of engine (it lives as long as engine). Throws ListenError.
    DebugSession(std::unique_ptr<RobotEngine> engine, DebugTarget &target, RobotModel &model, const std::string &address);

    RunResult run() override;
    void set_deadline(uint64_t time_ns) override { engine_->set_deadline(time_ns); }
    void set_call_observer(std::function<void(const ServiceCall &)> observer) override { run_observer_ = std::move(observer); }
    const FrameStats &frame_stats() const override { return engine_->frame_stats(); }
    SkipTotals skipped() const override { return engine_->skipped(); }
    const char *name() const override { return engine_->name(); }
    ExecutionDetail set_execution_observer(ExecutionObserver *observer) override {
        return engine_->set_execution_observer(observer);
    }

    RobotEngine &engine() { return *engine_; }
    const RobotEngine &engine() const { return *engine_; }
    uint16_t port() const { return listener_.port(); }
    // The run ended with this exit status: a debugger still attached is told and let go.
    void finish(int status);
    // The answer to "monitor COMMAND".
    std::string monitor(const std::string &command);

private:
    void attach();
    void detach();
    RunResult end_by_kill();

    std::unique_ptr<RobotEngine> engine_;
    DebugTarget &target_;
    RobotModel &model_;
    GdbListener listener_;
    std::unique_ptr<GdbServer> server_;
    std::function<void(const ServiceCall &)> run_observer_;
    Resume mode_ = Resume::Continue;
    bool attached_ = false;
    bool detached_ = false;
    bool halted_ = true;    // the debugger is serving; else a resume is under way
    bool fresh_ = true;     // the next resume() starts the debugger's resume
    bool trace_ = false;
    bool fault_shown_ = false;
    bool killed_ = false;
    RunResult killed_result_;
};

}  // namespace steerwell::sim::gdb
