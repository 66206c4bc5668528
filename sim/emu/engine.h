// The CPU engine: runs an ARMv4T program image under Unicorn against the robot model.
//
// NOTES
// - The CPU model is pinned to TI925T right after uc_open: ARMv4T without ARMv5, so clz, blx
//   and the other instructions the robot lacks fault here as they would there.
// - Memory: RAM 0x200000..0x800000 (read, write, execute), and one MMIO window per page of the
//   model's hardware registers. Everything else is unmapped: touching it is a guest fault.
// - Hooks only where needed: one block hook counts instructions (block size / 4, so a fault in
//   the middle of a block is counted to its instruction) and enforces the instruction limit at a
//   block boundary; the interrupt hook traps swi; the invalid-memory hook reports faults. With
//   check_alignment a read/write hook over RAM and the windows catches unaligned word and
//   halfword accesses, which the emulated core would otherwise carry out silently (the robot's
//   core rotates or drops address bits instead: either way a bug in the guest). It costs every
//   load and store a call; benchmarks may switch it off.
// - swi: gate = the instruction's immediate (0xF0 or 0xF1), r1 = service, r2 = argument block
//   (four words read from guest memory), r3 = guard word; r0 = argument 1 is also the block's
//   first word, which is what the model reads. The model's result goes back in r0. A wrong guard word, another gate or an unknown service is a guest fault.
// - A data fault inside a block has its pc recovered by decoding that block (arm_access.h).
//   After an unaligned access the rest of its block still runs before the run stops.
// - Interrupt seam: run() is a loop of emulator slices. A slice ends at a block boundary when a
//   hook asks it to (uc_emu_stop), so between slices the guest stands at an instruction boundary.
//   That is where a camera frame callback is to be delivered: save the context, set r0..r2 and lr
//   to a return address that traps, run the callback to it, restore the context, resume.
// - Nothing a guest does throws out of a hook or crashes the host: every uc_ call is checked,
//   hooks catch everything and turn it into a stop.
#pragma once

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

#include "guest_memory.h"
#include "image_loader.h"
#include "memory_map.h"
#include "osapi_guard.h"
#include "robot_model.h"
#include "service_call.h"

namespace steerwell::sim {

struct EngineConfig {
    uint64_t max_instructions = 1'000'000'000;
    uint64_t max_time_ns = 0;  // virtual-time limit of the run; 0: none
    uint32_t guard_word = STEERWELL_GUARD_WORD;
    bool check_alignment = true;
    size_t recent_calls = 8;  // kept for the report
};

enum class StopReason {
    Exit,              // OSAPI_Exit
    GuestFault,        // the guest broke a rule: see FaultKind
    InstructionLimit,  // max_instructions reached at a block boundary
    TimeLimit,         // max_time_ns of virtual time reached at a block boundary
    Paused,            // the deadline of set_deadline reached: run() again resumes
    HostError,         // the emulator itself failed
};

enum class FaultKind {
    None,
    UnmappedRead,
    UnmappedWrite,
    UnmappedFetch,         // pc outside RAM and outside every window
    ProtectedAccess,       // pc inside a hardware window, or another access RAM does not allow
    UnalignedAccess,
    UndefinedInstruction,  // also every ARMv5 instruction
    CpuException,          // any other processor exception
    UnknownGate,
    WrongGuardWord,
    UnknownService,
    BadServiceArgument,    // an address handed to a service that is not guest RAM
};

const char *to_string(StopReason reason);
const char *to_string(FaultKind kind);

struct RunResult {
    StopReason reason = StopReason::HostError;
    FaultKind fault = FaultKind::None;
    std::string message;
    uint32_t pc = 0;
    std::optional<uint32_t> fault_address;
    uint64_t instructions = 0;  // completed; a faulting instruction does not count, an answered trap does
    uint64_t time_ns = 0;
    uint64_t service_calls = 0;
    std::vector<ServiceCall> recent_calls;  // oldest first
};

// The report printed at the end of a run: reason, pc, fault address, the last service calls.
std::string format_report(const RunResult &result);
std::string format_call(const ServiceCall &call);

class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Engine {
public:
    // Throws EngineError when the emulator cannot be set up.
    Engine(RobotModel &model, EngineConfig config = {});
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Writes the image into RAM (zeroing .bss) and sets pc = entry, sp = 0x7ffffc.
    void load(const ProgramImage &image);
    void load_file(const std::filesystem::path &path) { load(load_image_file(path)); }

    // Runs until OSAPI_Exit, a guest fault, a limit or the deadline (Paused). After Paused, run()
    // goes on from the same instruction; after any other reason it returns that result again.
    RunResult run();
    // Pause at the first block boundary at or after this virtual time; UINT64_MAX: never.
    void set_deadline(uint64_t time_ns);

    // Called after every answered service call.
    void set_call_observer(std::function<void(const ServiceCall &)> observer) { observer_ = std::move(observer); }

    uint32_t reg(int n);  // r0..r15
    GuestMemory &memory() { return memory_; }
    uint64_t instructions() const { return instructions_; }

private:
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
    void fault(FaultKind kind, std::string message, uint32_t pc, std::optional<uint32_t> address);
    void data_fault(FaultKind kind, uint32_t address, uint32_t size, bool write);
    void host_error(const std::string &message);
    void stop();
    void record(const ServiceCall &call);

    RobotModel &model_;
    EngineConfig config_;
    std::unique_ptr<uc_engine, void (*)(uc_engine *)> uc_;
    Ram memory_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::function<void(const ServiceCall &)> observer_;

    void update_pause_point();

    uint64_t instructions_ = 0;
    uint64_t deadline_ns_ = UINT64_MAX;
    uint64_t pause_at_ = UINT64_MAX;  // instruction count at which the deadline or time limit is due
    bool pause_for_limit_ = false;    // pause_at_ is the time limit, not the deadline
    uint64_t block_first_instruction_ = 0;  // count before the current block
    uint32_t block_address_ = 0;
    uint32_t block_size_ = 0;

    bool stopped_ = false;
    RunResult result_;
    std::deque<ServiceCall> recent_;
    uint64_t calls_ = 0;
};

}  // namespace steerwell::sim
