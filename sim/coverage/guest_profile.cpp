/*
 * Turns the stream of executed blocks into per-function totals and a call tree. block() classifies
 * a block through a cache, follow() moves the active call chain to it and returns its tree node,
 * and the instructions are added to that node and its function. Application and frame callbacks
 * have separate chains but share the node array; in_callback_ selects the chain, so
 * callback_started() and callback_finished() must bracket a callback's blocks.
 */
#include "guest_profile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <ostream>

namespace steerwell::sim {
namespace {

constexpr uint32_t kNoFunction = UINT32_MAX;
constexpr uint32_t kMovLrPc = 0x01A0E00Fu;  // mov lr, pc, any condition

// Bits 27-24 equal to 1011 mark bl under a condition, as in 0xEB000010. A top nibble of 0xF is no
// condition but a separate encoding space, so 0xFB000010 is refused.
bool is_bl(uint32_t word) {
    return (word & 0x0F000000u) == 0x0B000000u && (word >> 28) != 0xF;
}

}  // namespace

// With 10 functions, indices 0-9 are symbols, 10 is the unknown entry and 11 the callbacks' root.
// totals_ has 11 elements, so 11 is valid for name() but must not index totals_.
GuestProfile::GuestProfile(const GuestDebugInfo &info) : info_(info), totals_(info.functions().size() + 1) {
    nodes_.push_back({0, kNoFunction, 0, {}});                                        // the application's root
    nodes_.push_back({1, static_cast<uint32_t>(info.functions().size() + 1), 0, {}});  // the callbacks' root
    app_.root = 0;
    callback_.root = 1;
}

const std::string &GuestProfile::name(size_t index) const {
    if (index < info_.functions().size()) return info_.functions()[index].name;
    return index == info_.functions().size() ? unknown_ : callback_root_;
}

bool GuestProfile::ends_with_call(uint32_t end) const {
    const auto last = info_.code_word(end - 4);
    if (last && is_bl(*last)) return true;
    // mov lr, pc; then bx rN, mov pc, rN or ldr pc, [...]: lr is the block's end.
    const auto before = end >= 8 ? info_.code_word(end - 8) : std::nullopt;
    // In ARM state pc reads as the instruction's address plus 8: mov lr, pc at 0x8000 sets lr to
    // 0x8008, the end of a block whose last instruction is the branch at 0x8004.
    return before && (*before & 0x0FFFFFFFu) == kMovLrPc;
}

const GuestProfile::Block &GuestProfile::describe(uint32_t address, uint32_t size) {
    // The size is part of the key because two blocks from one address can end in different
    // instructions.
    const uint64_t key = (uint64_t{address} << 32) | size;
    auto it = blocks_.find(key);
    if (it != blocks_.end()) return it->second;
    const int f = info_.function_index_at(address);
    Block b{f < 0 ? static_cast<uint32_t>(info_.functions().size()) : static_cast<uint32_t>(f),
            f >= 0 && info_.functions()[static_cast<size_t>(f)].low == address,
            size >= 4 && ends_with_call(address + size)};
    return blocks_.emplace(key, b).first->second;
}

uint32_t GuestProfile::child(uint32_t node, uint32_t function) {
    const auto it = nodes_[node].children.find(function);
    if (it != nodes_[node].children.end()) return it->second;
    const auto id = static_cast<uint32_t>(nodes_.size());
    nodes_[node].children.emplace(function, id);
    nodes_.push_back({node, function, 0, {}});
    return id;
}

void GuestProfile::enter(uint32_t function) {
    FunctionTotals &t = totals_[function];
    ++t.entries;
    if (in_callback_) ++t.callback_entries;
}

uint32_t GuestProfile::follow(Chain &chain, uint32_t address, const Block &b) {
    std::vector<Frame> &frames = chain.frames;
    // Taken and cleared before any path returns, so a call affects just the next block of this
    // chain, even if that block starts no function.
    const uint32_t call_return = chain.pending_return;
    chain.pending_return = 0;
    if (frames.empty()) {
        frames.push_back({child(chain.root, b.function), b.function, 0});
        enter(b.function);
        return frames.back().node;
    }
    if (call_return && b.starts_function) {
        frames.push_back({child(frames.back().node, b.function), b.function, call_return});
        enter(b.function);
        return frames.back().node;
    }
    // A return to a frame on the chain: the nearest one wins (recursion returns one at a time).
    // Inside the current function only its own return is looked for.
    if (frames.back().function != b.function || frames.back().return_address == address) {
        // Runs from the top down to index 1, as the bottom frame has no known caller. With frames
        // main, f (return 0x8010) and g (return 0x9020), a block at 0x8010 matches f, and
        // resize(1) leaves main on top.
        for (size_t i = frames.size(); i-- > 1;) {
            if (frames[i].return_address == address) {
                frames.resize(i);
                break;
            }
        }
    }
    Frame &top = frames.back();
    if (top.function == b.function && !b.starts_function) return top.node;
    const uint32_t parent = nodes_[top.node].parent;
    if (b.starts_function) {  // a tail call, or a loop back to the start
        if (top.function != b.function) {
            // The new node hangs under the old one's parent: f tail-calling g turns main;f into
            // main;g. The frame keeps its return address, so g's return still pops to main.
            top.node = child(parent, b.function);
            top.function = b.function;
        }
        enter(b.function);
        return top.node;
    }
    if (top.function == b.function) return top.node;
    // Starts below the top frame. Landing in the middle of a function resumes it, so no entry is
    // counted.
    for (size_t i = frames.size() - 1; i-- > 0;) {
        if (frames[i].function == b.function) {
            frames.resize(i + 1);
            return frames.back().node;
        }
    }
    top.node = child(parent, b.function);
    top.function = b.function;
    return top.node;
}

void GuestProfile::block(uint32_t address, uint32_t size, uint32_t instructions) {
    const Block &b = describe(address, size);
    Chain &chain = in_callback_ ? callback_ : app_;
    const uint32_t node = follow(chain, address, b);
    // Has to come after follow(), which clears the chain's pending return.
    if (b.ends_with_call) chain.pending_return = address + size;
    nodes_[node].self += instructions;
    FunctionTotals &t = totals_[b.function];
    t.self += instructions;
    instructions_ += instructions;
    if (in_callback_) {
        t.callback_self += instructions;
        callback_instructions_ += instructions;
    }
}

void GuestProfile::callback_started() {
    in_callback_ = true;
    // Frames are dropped but nodes stay, so repeated callbacks add up in one subtree. The
    // application's chain keeps its pending return and resumes where it was interrupted.
    callback_.frames.clear();
    callback_.pending_return = 0;
}

void GuestProfile::callback_finished(uint64_t engine_instructions) {
    in_callback_ = false;
    ++callbacks_;
    engine_callback_instructions_ += engine_instructions;
}

void GuestProfile::write_table(std::ostream &out, const std::string &title) const {
    auto line = [&](const char *format, auto... values) {
        char buf[256];
        std::snprintf(buf, sizeof buf, format, values...);
        out << buf;
    };
    auto share = [](uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; };
    std::vector<size_t> order(totals_.size());
    std::iota(order.begin(), order.end(), size_t{0});

    out << "Instruction profile of " << title << "\n\n";
    line("Whole run (frame callbacks included): %" PRIu64 " instructions\n", instructions_);
    line("%14s %7s %10s  %s\n", "instructions", "share", "entries", "function");
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return totals_[a].self > totals_[b].self; });
    for (size_t i : order) {
        if (!totals_[i].self && !totals_[i].entries) continue;
        line("%14" PRIu64 " %6.2f%% %10" PRIu64 "  ", totals_[i].self, share(totals_[i].self, instructions_), totals_[i].entries);
        out << name(i) << "\n";
    }

    out << "\n";
    line("Frame callbacks: %" PRIu64 " callbacks, %" PRIu64 " instructions (the engine counted %" PRIu64 ")\n", callbacks_,
         callback_instructions_, engine_callback_instructions_);
    if (!callback_instructions_) return;
    line("%14s %13s %7s %10s  %s\n", "instructions", "per callback", "share", "entries", "function");
    // Sorts the order left by the first sort, so functions with equal callback counts stay in
    // whole-run order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return totals_[a].callback_self > totals_[b].callback_self; });
    for (size_t i : order) {
        const FunctionTotals &t = totals_[i];
        if (!t.callback_self && !t.callback_entries) continue;
        line("%14" PRIu64 " %13.1f %6.2f%% %10" PRIu64 "  ", t.callback_self,
             callbacks_ ? double(t.callback_self) / double(callbacks_) : 0.0, share(t.callback_self, callback_instructions_),
             t.callback_entries);
        out << name(i) << "\n";
    }
}

void GuestProfile::fold(std::ostream &out, uint32_t node, std::string &path) const {
    const size_t length = path.size();
    if (nodes_[node].function != kNoFunction) {
        if (!path.empty()) path += ';';
        path += name(nodes_[node].function);
        if (nodes_[node].self) out << path << ' ' << nodes_[node].self << '\n';
    }
    for (const auto &[function, id] : nodes_[node].children) fold(out, id, path);
    // The recursion shares one path string, so each call must cut it back to the length it found,
    // or siblings would inherit this node's name.
    path.resize(length);
}

void GuestProfile::write_folded(std::ostream &out) const {
    std::string path;
    fold(out, 0, path);
    fold(out, 1, path);
}

}  // namespace steerwell::sim
