// An instruction profile of the guest: per function the instructions run in it (self) and how often
// it was entered, for the whole run and apart for the camera frame callbacks, and a call tree for
// the folded-stack text that flame-graph tools read.
//
// NOTES
// - Input: each executed block with the instructions the engine counted for it, and the start and
//   end of each frame callback. The callbacks' totals are the engine's own per-callback count when
//   the engine feeds exactly the blocks it counts.
// - A block's instructions go to the function that holds its first instruction (a block that
//   falls through into the next function is counted to the first).
// - The call chain is rebuilt from the blocks, as the engine sees them:
//     a call:    the previous block ended in bl, or in mov lr, pc plus the branch after it, and
//                this block starts a function: a frame is pushed, returning to the previous
//                block's end;
//     a return:  a block starts at the return address of a frame on the chain: that frame and
//                those above it are popped (a longjmp-like unwind pops several);
//     otherwise: a jump to a function's start is a tail call (the frame changes its function), a
//                jump into the middle of a function on the chain pops to it, any other jump into
//                another function changes the current frame's function.
//   It is approximate where the guest sets lr by hand or returns somewhere else than lr said:
//   such a chain shows the function the code is in, under the best caller that can be told.
// - Calls are told from the code as the ELF file holds it (ARM state): code the guest writes at
//   run time is not decoded.
// - Functions are the ELF's symbols; instructions outside every symbol go to "[unknown]".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "guest_debug_info.h"

namespace steerwell::sim {

class GuestProfile {
public:
    explicit GuestProfile(const GuestDebugInfo &info);

    void block(uint32_t address, uint32_t size, uint32_t instructions);
    void callback_started();
    // engine_instructions: the engine's count of this callback, shown beside the profile's.
    void callback_finished(uint64_t engine_instructions);

    struct FunctionTotals {
        uint64_t self = 0, entries = 0;
        uint64_t callback_self = 0, callback_entries = 0;
    };
    // Index as in the debug info's functions(); the last one is "[unknown]".
    const std::vector<FunctionTotals> &totals() const { return totals_; }
    const std::string &name(size_t index) const;
    uint64_t instructions() const { return instructions_; }
    uint64_t callback_instructions() const { return callback_instructions_; }
    uint64_t callbacks() const { return callbacks_; }
    uint64_t engine_callback_instructions() const { return engine_callback_instructions_; }

    // The readable table: whole run, then the frame callbacks, each sorted by instructions.
    void write_table(std::ostream &out, const std::string &title) const;
    // One line per call chain: "outer;inner instructions". The callbacks' chains start with
    // "[frame callback]".
    void write_folded(std::ostream &out) const;

private:
    struct Block {
        uint32_t function;
        bool starts_function;
        bool ends_with_call;
    };
    struct Node {
        uint32_t parent, function;
        uint64_t self = 0;
        std::map<uint32_t, uint32_t> children;  // function -> node
    };
    struct Frame {
        uint32_t node, function;
        uint32_t return_address;
    };
    struct Chain {
        uint32_t root;
        std::vector<Frame> frames;
        uint32_t pending_return = 0;  // the previous block's end when it made a call, else 0
    };

    const Block &describe(uint32_t address, uint32_t size);
    bool ends_with_call(uint32_t end) const;
    uint32_t child(uint32_t node, uint32_t function);
    uint32_t follow(Chain &chain, uint32_t address, const Block &b);  // returns the current node
    void enter(uint32_t function);
    void fold(std::ostream &out, uint32_t node, std::string &path) const;

    const GuestDebugInfo &info_;
    std::string unknown_ = "[unknown]", callback_root_ = "[frame callback]";
    std::unordered_map<uint64_t, Block> blocks_;
    std::vector<FunctionTotals> totals_;
    std::vector<Node> nodes_;
    Chain app_, callback_;
    bool in_callback_ = false;
    uint64_t instructions_ = 0, callback_instructions_ = 0, callbacks_ = 0, engine_callback_instructions_ = 0;
};

}  // namespace steerwell::sim
