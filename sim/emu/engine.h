// The Unicorn engine: runs an ARMv4T program image under Unicorn against the robot model; the
// reference the other ARM engines are checked against.
//
// NOTES
// - The CPU model is pinned to TI925T right after uc_open: ARMv4T without ARMv5, so clz, blx
//   and the other instructions the robot lacks fault here as they would there.
// - Memory: RAM 0x200000..0x800000 (read, write, execute), and one MMIO window per page of the
//   model's hardware registers. Everything else is unmapped: touching it is a guest fault.
// - Hooks only where needed: one block hook counts instructions (block size / 4, so a fault in
//   the middle of a block is counted to its instruction) and enforces the instruction limit at a
//   block boundary; the interrupt hook traps swi; the invalid-memory hook reports faults. With
//   check_alignment one read/write hook over every address catches unaligned word and
//   halfword accesses, which the emulated core would otherwise carry out silently (the robot's
//   core rotates or drops address bits instead: either way a bug in the guest). It costs every
//   load and store a call; benchmarks may switch it off. With an execution observer installed
//   (coverage, profiles) the block hook also hands it every block it counts.
// - swi: gate = the instruction's immediate (0xF0 or 0xF1), r1 = service, r2 = argument block
//   (four words read from guest memory), r3 = guard word; r0 = argument 1 is also the block's
//   first word, which is what the model reads. The model's result goes back in r0. A wrong guard word, another gate or an unknown service is a guest fault.
// - Stubs (answer_stubs): the runtime's service stubs are found in the image when it is loaded
//   (service_stubs.h: from its symbols, else from code) and each call is answered by the block
//   hook at the stub's first instruction, in ARM state only, from r0..r3 and the stub's guard
//   (literal or immediate); the result goes in r12 for the instruction that replaces the swi to
//   move into r0. Same arguments, guard check, instruction count, virtual time and registers as
//   the trap, without leaving the translated code through the processor's exception. A stop
//   requested while answering (OSAPI_Exit, a fault) keeps the stub from running.
// - A stub written over is forgotten: at each entry the engine compares the stub's six words
//   with the ones it recognised (24 bytes of its own RAM buffer), and services that write guest
//   RAM check the stubs' range. A stub that changed is forgotten before any of it runs: its swi
//   is put back unless the program wrote that word itself, its translated code is dropped, the
//   slice restarts at its first word, and from then on whatever stands there runs as written.
//   Until its next entry a program that reads the stub's fifth word back sees the replacement.
//   (A write hook over the stubs' range was measured instead: Unicorn 2.0.1 then calls into the
//   hook machinery on every store, and a run without the alignment hook lost a fifth of its
//   speed.)
// - Stores: Debian's Unicorn 2.0.1 spends most of a guest store in page locking it does not use;
//   unicorn_store_path.h takes that out, as later releases of the library do, after a check
//   that it holds (a failed check: one line on stderr, and the library's own path).
// - A data fault inside a block has its pc recovered by decoding that block (arm_access.h).
//   After an unaligned access the rest of its block still runs before the run stops.
// - Interrupt seam: run() is a loop of emulator slices. A slice ends at a block boundary when a
//   hook asks it to (uc_emu_stop), so between slices the guest stands at an instruction boundary.
//   That is where a camera frame callback is to be delivered: save the context, set r0..r2 and lr
//   to a return address that traps, run the callback to it, restore the context, resume.
// - Camera frames (deliver_frames): while a frame callback is attached (OSAPI_AttachVideoProc),
//   each camera frame that falls due stops the slice at the next block boundary. The engine then
//   writes the frame (160 x 120 YUYV) at kFrameAddress, saves r0..r15 and CPSR, and calls the
//   callback with r0 = kFrameAddress, r1 = 160, r2 = 120, lr = kCallbackReturn, on the
//   application's stack (sp rounded down to 8: nothing below sp is live). A block hook on
//   kCallbackReturn ends it; the registers are restored and the application resumes at the
//   instruction it stood at. The frame as the callback left it goes to the model (shown_frame).
// - Frame timing and overruns: frame_callbacks.h (the engine-neutral part). The callback's
//   instructions run on the virtual clock, like any interrupt's. Deadlines and the time limit wait
//   for the callback's return; the instruction limit does not. A callback that has not returned by
//   its end is the guest fault FrameOverrun at the block it stands in; a fault inside a callback
//   is reported like any other guest fault.
// - Frame region: kFrameAddress.. (read/write, one frame) and the return page (read/execute) lie
//   above RAM with an unmapped gap (memory_map.h).
// - Sound: the capture ring is mapped straight onto the model's ring memory at
//   HW_CAPTURE_RING_BASE; the audio unit's pages and the position word's are MMIO pages of their
//   own (model sound_pages; the port page is the model's LED window); the model reads the instruction count to move its devices on. Services
//   accept the ring as guest memory too (the runtime writes recordings from it).
// - Nothing a guest does throws out of a hook or crashes the host: every uc_ call is checked,
//   hooks catch everything and turn it into a stop.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "arm_engine.h"
#include "call_log.h"
#include "debug_target.h"
#include "frame_callbacks.h"
#include "loop_skipper.h"
#include "guest_memory.h"
#include "image_loader.h"
#include "memory_map.h"
#include "robot_model.h"
#include "service_call.h"
#include "service_stubs.h"

namespace steerwell::sim {

class UnicornDebugTarget;

class Engine : public ArmEngine {
public:
    // Throws EngineError when the emulator cannot be set up.
    Engine(RobotModel &model, EngineConfig config = {});
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void load(const ProgramImage &image) override;

    // Runs until OSAPI_Exit, a guest fault, a limit or the deadline (Paused). After Paused, run()
    // goes on from the same instruction; after any other reason it returns that result again.
    RunResult run() override;
    // Pause at the first block boundary at or after this virtual time; UINT64_MAX: never.
    void set_deadline(uint64_t time_ns) override;

    // Called after every answered service call.
    void set_call_observer(std::function<void(const ServiceCall &)> observer) override { calls_.set_observer(std::move(observer)); }
    const FrameStats &frame_stats() const override { return frames_.stats(); }
    SkipTotals skipped() const override { return skipper_.totals(); }
    const char *name() const override { return "unicorn"; }
    // Every counted block, from the block hook, with exact counts.
    ExecutionDetail set_execution_observer(ExecutionObserver *observer) override {
        execution_ = observer;
        return ExecutionDetail::Blocks;
    }

    uint32_t reg(int n) override;  // r0..r15
    GuestMemory &memory() override { return memory_; }
    uint64_t instructions() const override { return instructions_; }
    bool in_frame_callback() const override { return frames_.running(); }
    bool read_frame(uint8_t *out) override;
    EngineSpeedups speedups() const override;
    // The debugger's view of this engine (engine_debug.h); its hooks exist only from the first
    // call until it detaches.
    gdb::DebugTarget &debug_target();

private:
    friend class UnicornDebugTarget;
    class Ram : public GuestMemory {
    public:
        explicit Ram(Engine &engine) : engine_(engine) {}
        bool read(uint32_t addr, void *out, uint32_t size) override;
        bool write(uint32_t addr, const void *data, uint32_t size) override;

    private:
        Engine &engine_;
    };
    struct Window {
        Engine *engine;
        uint32_t base;
    };

    static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_interrupt(uc_engine *uc, uint32_t intno, void *self);
    static bool on_invalid(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);
    static void on_access(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);
    static uint64_t on_mmio_read(uc_engine *uc, uint64_t offset, unsigned size, void *window);
    static void on_mmio_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *window);

    void block(uint32_t address, uint32_t size);
    void service_trap();
    void answer_stub(uint32_t address);
    void answer(ServiceCall &call, uint32_t at, int result_register);
    void install_stubs(const ProgramImage &image);
    bool stub_intact(const ServiceStub &stub) const;  // its words as recognised (with the replacement)
    void forget_stub(size_t index);
    void forget_stubs(uint32_t addr, uint32_t size);  // those that [addr, addr + size) overlaps
    void fault(FaultKind kind, std::string message, uint32_t pc, std::optional<uint32_t> address);
    void data_fault(FaultKind kind, uint32_t address, uint32_t size, bool write);
    void host_error(const std::string &message);
    void stop();

    RobotModel &model_;
    EngineConfig config_;
    // Guest RAM, kRamBase..kRamEnd; declared before the emulator so it outlives it.
    struct AlignedFree {
        void operator()(uint8_t *p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };
    std::unique_ptr<uint8_t[], AlignedFree> ram_;
    std::unique_ptr<uc_engine, void (*)(uc_engine *)> uc_;
    Ram memory_;
    std::vector<std::unique_ptr<Window>> windows_;

    void update_pause_point();
    // Fast-forward (loop_skipper.h): the watched period's accesses, and the limits of a skip.
    void watch_access(uc_mem_type type, uint32_t address, uint32_t size);

    // Camera frames and sound (see NOTES).
    void install_camera_and_sound();
    bool device_ram(uint32_t addr, uint32_t size) const;
    static uint64_t on_sound_read(uc_engine *uc, uint64_t offset, unsigned size, void *window);
    static void on_sound_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *window);  // memory besides RAM that services may use
    static void on_callback_return(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    bool frame_stop();      // from block(): a frame is due, or the callback ran out of time
    bool frame_boundary();  // from the slice loop: starts or ends a callback
    void start_callback();
    void finish_callback();
    std::array<uint32_t, 17> save_registers();
    void restore_registers(const std::array<uint32_t, 17> &regs);

    FrameCallbacks frames_;
    bool frame_stop_ = false;         // the slice stopped for a due frame
    bool callback_returned_ = false;
    std::array<uint32_t, 17> saved_{};  // r0..r15, CPSR of the interrupted application

    uint64_t instructions_ = 0;
    ExecutionObserver *execution_ = nullptr;  // coverage and profiles; null unless asked for
    uint64_t deadline_ns_ = UINT64_MAX;
    uint64_t pause_at_ = UINT64_MAX;  // instruction count at which the deadline or time limit is due
    bool pause_for_limit_ = false;    // pause_at_ is the time limit, not the deadline
    uint64_t block_first_instruction_ = 0;  // count before the current block
    uint32_t block_address_ = 0;
    uint32_t block_size_ = 0;

    std::vector<ServiceStub> stubs_;
    std::vector<int32_t> stub_slot_;  // per word from stubs_base_: index into stubs_, or -1
    uint32_t stubs_base_ = 0;
    uint32_t stubs_span_ = 0;         // bytes from stubs_base_ to past the last stub's entry
    StubSource stub_source_ = StubSource::None;
    size_t stubs_written_over_ = 0;
    bool retranslate_ = false;        // the slice stopped at a stub that was written over

    bool stopped_ = false;
    RunResult result_;
    CallLog calls_;
    LoopSkipper skipper_{model_, calls_, memory_, config_.fast_forward};

    // Debugging (engine_debug.cpp): the instruction count of a stop at pc, and the stub entry
    // whose call was answered before the target halted there (not answered again on resuming).
    void count_to(uint32_t pc);
    // A block hook stopped the slice before this block ran (a pause or a due frame).
    std::optional<uint32_t> stopped_at_block_;
    void put_pc_at_block();
    uint32_t stub_answered_at_ = UINT32_MAX;
    // The target resumed inside a block: that block start is not one of the run's own, so no frame
    // or pause falls due there (the next block start decides, as without the debugger).
    bool resumed_mid_block_ = false;
    std::unique_ptr<UnicornDebugTarget> debug_;
};

}  // namespace steerwell::sim
