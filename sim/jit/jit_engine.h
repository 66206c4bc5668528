// The JIT engine: runs an ARMv4T program image on dynarmic (a recompiler of ARM and Thumb code to
// the host's) against the robot model. The default engine for ARM images; the Unicorn engine
// (sim/emu) is the reference it is checked against call for call.
//
// NOTES
// - Only dynarmic's public interface (dynarmic/interface/...), ArchVersion::v4T. dynarmic runs
//   ARMv5 and later instructions even at v4T: every code word it fetches goes through the
//   ARMv4T filter (armv4t_filter.h), and an instruction the robot's core lacks is handed to it as
//   a guaranteed-undefined encoding, so it faults at its own address as on the reference. An ARM
//   word with a condition becomes a swi with that condition and a marker immediate: skipped when
//   the condition fails, like the instruction it stands for, reported as undefined when it holds.
// - Memory: RAM (kRamBase..kRamEnd), the frame region and the capture ring are host buffers in
//   dynarmic's page table, shared with the services. The hardware windows, the sound pages, the
//   callbacks' return page and everything unmapped go through the memory callbacks; so does every
//   misaligned word or halfword access (with check_alignment, the fault) and every access to a
//   RAM page that holds translated code (see below).
// - Code writes: a RAM page leaves the page table when code is first translated from it; a guest
//   store or a service write to a translated word of it invalidates that code. dynarmic carries
//   out an invalidation asked for during Run() only when it next looks for a halt, and a block
//   linked to the next jumps there without looking: so a run starts with block links off, and an
//   invalidation takes effect at the end of the block that stored (a store to code later in the
//   same block is seen from the next block on). After a million instructions without a store to
//   translated code, the engine is rebuilt with links on (a third faster); a store to translated
//   code after that rebuilds it without links for good, and until then (the rest of that slice)
//   code reached through links may still run as it was.
// - Services: swi through CallSVC. The callback only notes the trap and halts; the call is
//   answered once Run() has returned, when dynarmic has counted the block that ends at the swi.
//   The runtime's stubs take the same path (no stub fast path is needed here): the image is run
//   as loaded.
// - Instructions: one tick per instruction (a Thumb bl pair, one instruction for dynarmic, counts
//   two as on the robot). The count at every service call is the exact count of instructions
//   executed up to and including the swi, as on the reference for ARM code. (The reference counts
//   a Thumb block as its bytes / 4; the count here is exact in Thumb too.)
// - Slices: run() is a loop of Run() calls of at most kSliceInstructions each. Within one Run() the
//   count a device sees does not move: a hardware register read sees a count at most one slice
//   old, the same in every run. Limits, deadlines and frames land at the first block boundary at
//   or after they fall due (a JIT block may be longer than the reference's), at most one block
//   past; the instruction limit likewise, so a run may end a block past max_instructions.
// - Frame callbacks as on the reference (frame_callbacks.h): between slices, save the context,
//   r0..r2 = frame, 160, 120, lr = kCallbackReturn, run to the trap there, restore. The return
//   page reads as the reference's branch-to-self; fetched, it is a swi the engine recognises.
// - Faults as on the reference: the same kinds, pc, fault address and messages. What differs:
//   * a data fault (unmapped, protected, unaligned) stops at its own instruction with the count
//     at the start of its block, and registers the instruction changed before its faulting
//     access (a load-multiple, writeback) may differ;
//   * a fault in the middle of a block ends it at once (the reference runs an unaligned access's
//     block to its end first, which only changes registers and memory nobody reads after);
//   * a Thumb bl suffix without its prefix (never emitted by a compiler) is executed by the
//     engine, not by dynarmic, which would read it as the first half of a 32-bit instruction.
// - Nothing a guest does throws out of a callback or crashes the host: callbacks catch
//   everything and turn it into a stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "arm_engine.h"
#include "execution_observer.h"
#include "robot_model.h"

namespace steerwell::sim {

class JitEngine : public ArmEngine {
public:
    static constexpr uint64_t kSliceInstructions = 20'000;

    // Throws EngineError when the JIT cannot be set up.
    JitEngine(RobotModel &model, EngineConfig config = {});
    ~JitEngine() override;
    JitEngine(const JitEngine &) = delete;
    JitEngine &operator=(const JitEngine &) = delete;

    void load(const ProgramImage &image) override;
    RunResult run() override;
    void set_deadline(uint64_t time_ns) override;
    void set_call_observer(std::function<void(const ServiceCall &)> observer) override;
    const FrameStats &frame_stats() const override;
    SkipTotals skipped() const override;
    const char *name() const override { return "jit"; }
    // Coverage: each code word once when it is first translated (ExecutionDetail::Translated).
    ExecutionDetail set_execution_observer(ExecutionObserver *observer) override;

    uint32_t reg(int n) override;
    GuestMemory &memory() override;
    uint64_t instructions() const override;
    bool in_frame_callback() const override;
    bool read_frame(uint8_t *out) override;

private:
    class Core;  // the dynarmic side, kept out of this header
    std::unique_ptr<Core> core_;
};

}  // namespace steerwell::sim
