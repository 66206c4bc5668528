#include "engine_debug.h"

#include <algorithm>

#include "engine.h"
#include "unicorn_calls.h"

namespace steerwell::sim {
namespace {

constexpr uint32_t kCpsrThumb = 1u << 5;
constexpr uint32_t kInterruptPollBlocks = 16384;

bool overlaps(uint32_t a, uint32_t a_size, uint32_t b, uint32_t b_size) {
    return a < b + b_size && b < a + a_size;
}

// Regions besides RAM the debugger may read and write: the frame a callback gets and the page its
// return address lies in. Hardware windows are not read: reading a register has effects.
bool in_engine_region(uint32_t address, uint32_t size) {
    const auto inside = [&](uint32_t base, uint32_t bytes) { return address >= base && size <= bytes && address - base <= bytes - size; };
    return inside(kFrameAddress, kFrameRegionSize) || inside(kCallbackReturn, 0x1000);
}

}  // namespace

gdb::DebugTarget &Engine::debug_target() {
    if (!debug_) debug_ = std::make_unique<UnicornDebugTarget>(*this);
    return *debug_;
}

UnicornDebugTarget::UnicornDebugTarget(Engine &engine) : e_(engine) { add_hooks(); }

UnicornDebugTarget::~UnicornDebugTarget() { remove_hooks(); }

void UnicornDebugTarget::add_hooks() {
    // Added after the engine's own block hook, so it sees each block counted.
    check(uc_hook_add(e_.uc_.get(), &block_hook_, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), this, 1, 0),
          "uc_hook_add(debugger block)");
    hooked_ = true;
    check(uc_ctl_flush_tlb(e_.uc_.get()), "uc_ctl_flush_tb");
}

void UnicornDebugTarget::remove_hooks() {
    if (!hooked_) return;
    uc_engine *uc = e_.uc_.get();
    // From a destructor or detach: a hook that cannot be removed is left to the emulator's close.
    for (const Watch &w : watch_hooks_) (void)uc_hook_del(uc, w.hook);
    if (instruction_hook_) (void)uc_hook_del(uc, instruction_hook_);
    (void)uc_hook_del(uc, block_hook_);
    breakpoints_.clear();
    watches_.clear();
    watch_hooks_.clear();
    instruction_hook_ = 0;
    hooked_ = false;
    e_.resumed_mid_block_ = false;  // nobody clears it any more
    (void)uc_ctl_flush_tlb(uc);
}

void UnicornDebugTarget::detach() {
    remove_hooks();
    mode_ = gdb::Resume::Continue;
}

// ---- Registers and memory -----------------------------------------------------------------------

uint32_t UnicornDebugTarget::read_register(int n) {
    uint32_t value = 0;
    const int id = n == gdb::kCpsrRegister ? UC_ARM_REG_CPSR : kUnicornCoreRegs[n & 15];
    check(uc_reg_read(e_.uc_.get(), id, &value), "uc_reg_read");
    return value;
}

void UnicornDebugTarget::write_register(int n, uint32_t value) {
    uc_engine *uc = e_.uc_.get();
    if (n == gdb::kCpsrRegister) {
        check(uc_reg_write(uc, UC_ARM_REG_CPSR, &value), "uc_reg_write(cpsr)");
        return;
    }
    if (n == 15) {
        if (value != read_register(15)) e_.stub_answered_at_ = UINT32_MAX;  // a jump elsewhere
        // Bit 0 of the pc selects Thumb in the emulator.
        value = (value & ~1u) | ((read_register(gdb::kCpsrRegister) & kCpsrThumb) ? 1u : 0u);
    }
    check(uc_reg_write(uc, kUnicornCoreRegs[n & 15], &value), "uc_reg_write");
}

bool UnicornDebugTarget::read_memory(uint32_t address, uint8_t *out, uint32_t size) {
    if (e_.memory_.read(address, out, size)) return true;
    return in_engine_region(address, size) && uc_mem_read(e_.uc_.get(), address, out, size) == UC_ERR_OK;
}

bool UnicornDebugTarget::write_memory(uint32_t address, const uint8_t *data, uint32_t size) {
    const bool ok = e_.memory_.write(address, data, size) ||
                    (in_engine_region(address, size) && uc_mem_write(e_.uc_.get(), address, data, size) == UC_ERR_OK);
    // Code the debugger changed is translated again.
    if (ok) (void)uc_ctl_remove_cache(e_.uc_.get(), address, uint64_t{address} + size);
    return ok;
}

// ---- Breakpoints and watchpoints ----------------------------------------------------------------

// The debugger takes its breakpoints and watchpoints out at every stop and puts them back before
// it resumes: the hooks follow the set only when the target resumes (update_hooks), so a set that
// came back the same changes no hook and throws away no translated code.

bool UnicornDebugTarget::insert_breakpoint(uint32_t address) {
    if (!hooked_) return false;
    breakpoints_.insert(address);
    return true;
}

bool UnicornDebugTarget::remove_breakpoint(uint32_t address) { return breakpoints_.erase(address) > 0; }

bool UnicornDebugTarget::insert_watchpoint(uint32_t address, uint32_t size, gdb::WatchKind kind) {
    if (!hooked_ || size == 0 || !in_ram(address, size)) return false;
    watches_.push_back(Watch{address, size, kind, 0});
    return true;
}

bool UnicornDebugTarget::remove_watchpoint(uint32_t address, uint32_t size, gdb::WatchKind kind) {
    const auto it = std::find_if(watches_.begin(), watches_.end(),
                                 [&](const Watch &w) { return w.address == address && w.size == size && w.kind == kind; });
    if (it == watches_.end()) return false;
    watches_.erase(it);
    return true;
}

void UnicornDebugTarget::update_hooks() {
    if (!hooked_) return;
    uc_engine *uc = e_.uc_.get();
    bool changed = false;
    const auto same = [](const Watch &a, const Watch &b) { return a.address == b.address && a.size == b.size && a.kind == b.kind; };
    // Watch hooks no longer wanted go; wanted ones without a hook get one.
    for (auto it = watch_hooks_.begin(); it != watch_hooks_.end();) {
        if (std::any_of(watches_.begin(), watches_.end(), [&](const Watch &w) { return same(w, *it); })) {
            ++it;
            continue;
        }
        (void)uc_hook_del(uc, it->hook);
        it = watch_hooks_.erase(it);
        changed = true;
    }
    for (const Watch &w : watches_) {
        if (std::any_of(watch_hooks_.begin(), watch_hooks_.end(), [&](const Watch &h) { return same(w, h); })) continue;
        int types = 0;
        if (w.kind != gdb::WatchKind::Read) types |= UC_HOOK_MEM_WRITE;
        if (w.kind != gdb::WatchKind::Write) types |= UC_HOOK_MEM_READ;
        // The hook sees an access by its first address: start early enough for a word that overlaps.
        const uint64_t begin = w.address >= kRamBase + 7 ? w.address - 7 : kRamBase;
        Watch hooked = w;
        check(uc_hook_add(uc, &hooked.hook, types, reinterpret_cast<void *>(on_watch), this, begin, uint64_t{w.address} + w.size - 1),
              "uc_hook_add(watchpoint)");
        watch_hooks_.push_back(hooked);
        changed = true;
    }
    const bool wanted = mode_ == gdb::Resume::Step || !watches_.empty() || !breakpoints_.empty();
    if (wanted && !instruction_hook_) {
        check(uc_hook_add(uc, &instruction_hook_, UC_HOOK_CODE, reinterpret_cast<void *>(on_instruction), this, 1, 0),
              "uc_hook_add(instructions)");
        changed = true;
    } else if (!wanted && instruction_hook_) {
        (void)uc_hook_del(uc, instruction_hook_);
        instruction_hook_ = 0;
        changed = true;
    }
    if (changed) (void)uc_ctl_flush_tlb(uc);  // hooks are looked up when code is translated
}

// ---- Running ------------------------------------------------------------------------------------

gdb::TargetStop UnicornDebugTarget::resume(gdb::Resume mode, bool fresh, const std::function<bool()> &interrupted) {
    if (fresh) {
        mode_ = mode;
        step_done_ = false;
        step_in_callback_ = e_.frames_.running();
        resume_pc_ = read_register(15);
        skip_breakpoint_ = true;
        event_.reset();
    }
    update_hooks();
    interrupted_ = &interrupted;
    gdb::TargetStop stop;
    stop.result = e_.run();
    interrupted_ = nullptr;
    if (watch_hit_) undo_watched_access();
    if (event_) {
        stop.event = *event_;
        event_.reset();
        write_register(15, stop.result.pc);
    }
    return stop;
}

gdb::TargetCounts UnicornDebugTarget::counts() { return {e_.instructions_, e_.calls_.count()}; }

bool UnicornDebugTarget::halt(gdb::DebugEvent::Kind kind, uint32_t pc) {
    // Not over a stop already under way: the engine's own, or a callback starting or ending.
    if (e_.stopped_ || e_.frame_stop_ || e_.callback_returned_) return false;
    e_.count_to(pc);
    e_.resumed_mid_block_ = pc != e_.block_address_;
    const bool stub_entry = pc - e_.stubs_base_ < e_.stubs_span_ && e_.stub_slot_[(pc - e_.stubs_base_) / 4] >= 0;
    if (stub_entry && pc == e_.block_address_) e_.stub_answered_at_ = pc;
    gdb::DebugEvent event;
    event.kind = kind;
    if (!event_) event_ = event;
    e_.result_.reason = StopReason::Paused;
    e_.result_.pc = pc;
    e_.stop();
    return true;
}

void UnicornDebugTarget::watched(bool write, uint32_t address, uint32_t size) {
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch &w) {
        const bool kind = w.kind == gdb::WatchKind::Access || (w.kind == gdb::WatchKind::Write) == write;
        return kind && overlaps(address, size, w.address, w.size);
    });
    if (it == watches_.end()) return;
    if (!watch_hit_) {
        if (e_.frames_.running() && mode_ == gdb::Resume::Step && !step_in_callback_) return;  // a callback stepped over
        const uint32_t pc = current_pc_;
        watch_registers_ = e_.save_registers();
        if (!halt(gdb::DebugEvent::Kind::Watchpoint, pc)) return;
        watch_hit_ = true;
        watch_pc_ = pc;
        undo_.clear();
        event_->watch_address = std::max(address, it->address);
        event_->watch_kind = it->kind;
    }
    if (write) {
        Undo undo{address, std::vector<uint8_t>(size)};
        if (e_.memory_.read(address, undo.bytes.data(), size)) undo_.push_back(std::move(undo));
    }
}

void UnicornDebugTarget::undo_watched_access() {
    // The access completed and the emulator stopped before the next instruction: put back what the
    // instruction wrote and its registers, so the target stands at it.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        (void)e_.memory_.write(it->address, it->bytes.data(), static_cast<uint32_t>(it->bytes.size()));
    }
    std::array<uint32_t, 17> regs = watch_registers_;
    regs[15] = watch_pc_;
    e_.restore_registers(regs);
    undo_.clear();
    watch_hit_ = false;
}

// ---- Hooks: nothing may escape into the emulator's C code ---------------------------------------

void UnicornDebugTarget::on_instruction(uc_engine *, uint64_t address, uint32_t, void *self) {
    auto *t = static_cast<UnicornDebugTarget *>(self);
    try {
        const auto pc = static_cast<uint32_t>(address);
        t->current_pc_ = pc;
        if (!t->breakpoints_.empty() && t->breakpoints_.count(pc)) {
            // The instruction the target resumes at does not stop it again.
            if (t->skip_breakpoint_ && pc == t->resume_pc_) {
                t->skip_breakpoint_ = false;
            } else if (t->halt(gdb::DebugEvent::Kind::Breakpoint, pc)) {
                return;
            }
        }
        if (t->mode_ != gdb::Resume::Step) return;
        // A frame callback that fell due during the step runs whole (breakpoints inside still stop).
        if (t->e_.frames_.running() && !t->step_in_callback_) return;
        if (!t->step_done_) {
            t->step_done_ = true;
            return;
        }
        t->halt(gdb::DebugEvent::Kind::Step, t->current_pc_);
    } catch (const std::exception &x) {
        t->e_.host_error(x.what());
    }
}

void UnicornDebugTarget::on_block(uc_engine *, uint64_t address, uint32_t, void *self) {
    auto *t = static_cast<UnicornDebugTarget *>(self);
    try {
        t->e_.resumed_mid_block_ = false;  // after the engine's hook: the block after it checks again
        if (++t->blocks_ % kInterruptPollBlocks != 0 || !t->interrupted_) return;
        if ((*t->interrupted_)()) t->halt(gdb::DebugEvent::Kind::Interrupt, static_cast<uint32_t>(address));
    } catch (const std::exception &x) {
        t->e_.host_error(x.what());
    }
}

void UnicornDebugTarget::on_watch(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
    auto *t = static_cast<UnicornDebugTarget *>(self);
    try {
        t->watched(type == UC_MEM_WRITE, static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    } catch (const std::exception &x) {
        t->e_.host_error(x.what());
    }
}

}  // namespace steerwell::sim
