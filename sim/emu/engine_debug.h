// The Unicorn engine as the debugger's target (debug_target.h): breakpoints, single steps and
// watchpoints through the emulator's hooks, installed only while a debugger is attached. A run
// without one has none of them.
//
// NOTES
// - One code hook on every address while stepping or while any breakpoint or watchpoint is set
//   (none otherwise): it halts before a breakpoint's instruction runs (the instruction the target
//   resumes at does not stop it again) and at the instruction after a single step. Not one code
//   hook per breakpoint: while the library (2.0.1) has a code hook on some addresses only, a stop
//   requested by a block hook lets that block run, which would break the engine's pauses and
//   frame deliveries at block starts; with the hook on every address they stay exact. A frame callback that falls due meanwhile runs
//   whole, unless a breakpoint inside it stops it; a step that starts inside a callback stops at
//   the callback's next instruction, or in the application after the callback returned.
// - Watchpoints: a memory hook over each watched range (guest RAM only). The access completes,
//   the emulator stops before the next instruction, and the access is undone (registers and the
//   bytes written) so the target halts *at* the accessing instruction, as the debugger expects
//   of ARM, which then steps over it and compares the values.
// - Interrupt: a block hook asks the server every 16384 blocks whether the debugger sent one.
// - A halt inside a block counts the instructions before it (as a fault does) and marks the
//   frame of a service stub answered at its entry, so resuming there does not answer it again.
// - Frames and pauses fall due at block starts. Resuming inside a block starts a block there that
//   the run without a debugger does not have: no frame or pause falls due at it (the engine's
//   resumed_mid_block_), so the next block start decides as it would have. Breakpoints, steps and
//   watchpoints therefore leave the run's frames, pauses and counts as they are without them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <optional>
#include <utility>
#include <vector>

#include <unicorn/unicorn.h>

#include "debug_target.h"

namespace steerwell::sim {

class Engine;

class UnicornDebugTarget final : public gdb::DebugTarget {
public:
    explicit UnicornDebugTarget(Engine &engine);
    ~UnicornDebugTarget() override;

    uint32_t read_register(int n) override;
    void write_register(int n, uint32_t value) override;
    bool read_memory(uint32_t address, uint8_t *out, uint32_t size) override;
    bool write_memory(uint32_t address, const uint8_t *data, uint32_t size) override;
    bool insert_breakpoint(uint32_t address) override;
    bool remove_breakpoint(uint32_t address) override;
    bool insert_watchpoint(uint32_t address, uint32_t size, gdb::WatchKind kind) override;
    bool remove_watchpoint(uint32_t address, uint32_t size, gdb::WatchKind kind) override;
    gdb::TargetStop resume(gdb::Resume mode, bool fresh, const std::function<bool()> &interrupted) override;
    gdb::TargetCounts counts() override;
    void detach() override;

    // Any breakpoint or watchpoint set, or a step under way: the fast-forward of waiting loops
    // stays off meanwhile, so each of them sees every iteration.
    bool suspends_fast_forward() const {
        return hooked_ && (!breakpoints_.empty() || !watches_.empty() || mode_ == gdb::Resume::Step);
    }

private:
    struct Watch {
        uint32_t address;
        uint32_t size;
        gdb::WatchKind kind;
        uc_hook hook;
    };
    struct Undo {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };

    static void on_instruction(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_watch(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);

    void watched(bool write, uint32_t address, uint32_t size);
    bool halt(gdb::DebugEvent::Kind kind, uint32_t pc);
    void undo_watched_access();
    void update_hooks();
    void add_hooks();
    void remove_hooks();

    Engine &e_;
    uc_hook block_hook_ = 0;
    uc_hook instruction_hook_ = 0;  // while stepping, or any breakpoint or watchpoint is set
    bool hooked_ = false;
    std::set<uint32_t> breakpoints_;
    std::vector<Watch> watches_;      // as the debugger set them (hook unused)
    std::vector<Watch> watch_hooks_;  // the memory hooks installed, one per watch, as of the last resume

    gdb::Resume mode_ = gdb::Resume::Continue;
    bool step_done_ = false;         // the stepped instruction has run
    bool step_in_callback_ = false;  // the step began inside a frame callback
    uint32_t resume_pc_ = 0;
    bool skip_breakpoint_ = false;   // the breakpoint at resume_pc_ does not stop the resume
    const std::function<bool()> *interrupted_ = nullptr;
    uint32_t blocks_ = 0;
    std::optional<gdb::DebugEvent> event_;

    uint32_t current_pc_ = 0;  // the instruction the instruction hook saw last
    bool watch_hit_ = false;
    uint32_t watch_pc_ = 0;
    std::array<uint32_t, 17> watch_registers_{};
    std::vector<Undo> undo_;
};

}  // namespace steerwell::sim
