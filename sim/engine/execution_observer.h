// What an engine tells about the guest code it runs, for line coverage and instruction profiles.
// Installed only when asked (RobotEngine::set_execution_observer): without one, an engine does no
// more than test for it once per block.
//
// NOTES
// - ExecutionDetail::Blocks (the Unicorn engine): every block the engine counts, each time it
//   runs, with the instructions it counted for it, and the start and end of every frame callback.
//   Counts are exact; the callbacks' blocks add up to the engine's per-callback count (the return
//   from a callback is not a guest block). A fault inside a block reports the whole block. The
//   engine fast-forwards no waiting loop while an observer is installed: a skipped stretch's blocks
//   would go unseen (the run is as with --exact).
// - ExecutionDetail::Translated (an engine that translates code ahead, the JIT): each block once,
//   when it is translated: the code ran or is about to, at least once. No counts and no callbacks.
// - ExecutionDetail::None (the native engine): no guest code to tell of.
#pragma once

#include <cstdint>

namespace steerwell::sim {

enum class ExecutionDetail { None, Translated, Blocks };

class ExecutionObserver {
public:
    virtual ~ExecutionObserver() = default;
    // The block [address, address + size) ran once; instructions: the engine's count for it.
    virtual void block_ran(uint32_t address, uint32_t size, uint32_t instructions) = 0;
    // The block [address, address + size) was translated (ExecutionDetail::Translated).
    virtual void block_translated(uint32_t address, uint32_t size) = 0;
    virtual void frame_callback_started() = 0;
    // instructions: the engine's count of the callback that ended.
    virtual void frame_callback_finished(uint64_t instructions) = 0;
};

}  // namespace steerwell::sim
