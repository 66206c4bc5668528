/*
 * Executes a robot program's ARM and Thumb code on the dynarmic JIT, with Core holding the
 * engine's state and acting as dynarmic's callback object. run() works in slices: the JIT runs
 * until its ticks are used up or a callback records an event in pending_ and halts it, and
 * settle() then acts on that event outside translated code. A swi goes through trap() and answer()
 * to the robot model, whose clock is set from the instruction count. Between slices run() also
 * checks the limits, starts frame callbacks and rebuilds the JIT with or without block links.
 * load() has to place the image and the start registers before the first run().
 */
#include "jit_engine.h"

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "frame_callbacks.h"
#include "loop_skipper.h"
#include "hw_regs.h"
#include "memory_map.h"
#include "service_gate.h"
#include "armv4t_filter.h"
#include "text_format.h"

namespace steerwell::sim {
namespace {

using Dynarmic::A32::Exception;
using Dynarmic::A32::VAddr;

constexpr uint32_t kPageBits = 12;
constexpr uint32_t kPageSize = 1u << kPageBits;
// The T bit of the CPSR: set in Thumb state, clear in ARM state.
constexpr uint32_t kCpsrThumb = 1u << 5;
// The reset state of the reference's core: supervisor mode, interrupts masked, ARM.
constexpr uint32_t kInitialCpsr = 0x000001D3u;

// What a fetch of an instruction the robot's core lacks turns into: undefined in every version.
constexpr uint32_t kArmUndefined = 0xE7F000F0u;
// ... or, when it has a condition, a swi with that condition: skipped when the condition fails,
// like the undefined instruction it stands for, and reported as one when it holds (trap()).
constexpr uint32_t kUndefinedSwi = 0x00DEF0DEu;
// This halfword and the next constant both lie in the conditional-branch space with condition
// 1110, so both raise an undefined instruction. exception() tells them apart by the halfword RAM
// really holds, not by the substitute.
constexpr uint16_t kThumbUndefined = 0xDE00u;
// A bl suffix without its prefix: the engine executes it itself (run_lone_bl_suffix).
constexpr uint16_t kThumbLoneBlSuffix = 0xDE01u;
// The callbacks' return page: data reads see the reference's branch-to-self; a fetch gets a swi
// that is also a swi as a Thumb halfword (ARM: swi 0x00DFCB; Thumb, low half: swi 0xCB).
constexpr uint32_t kBranchToSelf = 0xEAFFFFFEu;
constexpr uint32_t kReturnTrap = 0xEF00DFCBu;

// Runs start without block links; this far into a run without a store to translated code, the
// JIT links its blocks (see the header).
constexpr uint64_t kUnlinkedInstructions = 1'000'000;

// The top five bits decide: 0xF7FF is a prefix (11110), 0xF801 a suffix (11111).
bool is_bl_prefix(uint16_t half) { return (half & 0xF800u) == 0xF000u; }
bool is_bl_suffix(uint16_t half) { return (half & 0xF800u) == 0xF800u; }

}  // namespace

// A Core must stay at one address: the JIT's configuration, memory_ and the instruction source
// given to the model all refer back to it. JitEngine therefore holds it through a pointer.
class JitEngine::Core final : public Dynarmic::A32::UserCallbacks {
public:
    Core(RobotModel &model, EngineConfig config);

    void load(const ProgramImage &image);
    RunResult run();
    // The pause point is computed again at once, because run() compares against pause_at_ and not
    // against the deadline itself.
    void set_deadline(uint64_t time_ns) {
        deadline_ns_ = time_ns;
        update_pause_point();
    }
    // The mask keeps the index inside the sixteen registers, so 16 reads r0 again.
    uint32_t reg(int n) const { return (*regs_)[static_cast<size_t>(n & 15)]; }
    GuestMemory &memory() { return memory_; }
    uint64_t instructions() const { return instructions_; }
    // The caller's buffer must hold kFrameBytes bytes. What it gets is the frame region as the
    // guest last left it, not a fresh camera frame.
    bool read_frame(uint8_t *out) {
        std::memcpy(out, frame_.data(), kFrameBytes);
        return true;
    }

    CallLog calls_;
    FrameCallbacks frames_;
    // Not owned. While it is set, mark_code() reports to it and answer() does no fast-forward.
    ExecutionObserver *observer_ = nullptr;
    SkipTotals skipped() const { return skipper_.totals(); }

    // ---- dynarmic's callbacks ----
    std::optional<uint32_t> MemoryReadCode(VAddr vaddr) override;
    // One tick is one guest instruction: AddTicks() sums them into instructions_, which the clock,
    // the limits and the frame schedule are measured by.
    uint64_t GetTicksForCode(bool thumb, VAddr, uint32_t instruction) override {
        // dynarmic reads a Thumb bl pair as one 32-bit instruction: two on the robot.
        return thumb && instruction > 0xFFFFu ? 2 : 1;
    }
    uint8_t MemoryRead8(VAddr a) override { return read<uint8_t>(a); }
    uint16_t MemoryRead16(VAddr a) override { return read<uint16_t>(a); }
    uint32_t MemoryRead32(VAddr a) override { return read<uint32_t>(a); }
    // Split into two words, low word first, so the alignment check in read() asks for a multiple
    // of 4, not of 8. MemoryWrite64 splits its value the same way.
    uint64_t MemoryRead64(VAddr a) override {
        const uint64_t low = read<uint32_t>(a);
        return low | (uint64_t{read<uint32_t>(a + 4)} << 32);
    }
    void MemoryWrite8(VAddr a, uint8_t v) override { write<uint8_t>(a, v); }
    void MemoryWrite16(VAddr a, uint16_t v) override { write<uint16_t>(a, v); }
    void MemoryWrite32(VAddr a, uint32_t v) override { write<uint32_t>(a, v); }
    void MemoryWrite64(VAddr a, uint64_t v) override {
        write<uint32_t>(a, static_cast<uint32_t>(v));
        write<uint32_t>(a + 4, static_cast<uint32_t>(v >> 32));
    }
    // There is no interpreter to fall back on, so such a request ends the run as a host error.
    void InterpreterFallback(VAddr pc, size_t) override {
        note(Event::HostError, pc, "the JIT asked for an interpreter at " + hex32(pc));
    }
    // Only records the swi. It is answered after Run() has returned, when registers and page table
    // may be changed; an event already pending wins, since it came first.
    void CallSVC(uint32_t swi) override {
        if (pending_.what != Event::None) return;
        pending_.what = Event::Trap;
        pending_.swi = swi;
        jit_->HaltExecution();
    }
    void ExceptionRaised(VAddr pc, Exception exception) override {
        if (pending_.what != Event::None) return;
        pending_.what = Event::Exception;
        pending_.pc = pc;
        pending_.exception = exception;
        jit_->HaltExecution();
    }
    void AddTicks(uint64_t ticks) override { instructions_ += ticks; }
    // At least 1, even when a block carried the count past the slice: with slice_end_ 1000 and
    // instructions_ 1003 the plain unsigned difference would wrap to a huge number.
    uint64_t GetTicksRemaining() override { return slice_end_ > instructions_ ? slice_end_ - instructions_ : 1; }

private:
    enum class Event { None, Trap, Exception, DataFault, HostError };
    // The valid fields depend on `what`: swi for Trap, pc and exception for Exception, kind,
    // address, size and write for DataFault, message and pc for HostError. The others may still
    // hold values of an earlier event.
    struct Pending {
        Event what = Event::None;
        uint32_t swi = 0;
        VAddr pc = 0;
        Exception exception = Exception::UndefinedInstruction;
        FaultKind kind = FaultKind::None;
        uint32_t address = 0, size = 0;
        bool write = false;
        std::string message;
    };
    // The guest memory that load() and the service calls work on: RAM and the capture ring,
    // without device registers or the frame region. Its accesses return false instead of raising a
    // guest fault.
    class Ram : public GuestMemory {
    public:
        explicit Ram(Core &core) : core_(core) {}
        bool read(uint32_t addr, void *out, uint32_t size) override;
        bool write(uint32_t addr, const void *data, uint32_t size) override;

    private:
        Core &core_;
    };
    // Memory from the aligned operator new[] has to go back through the matching aligned delete
    // with the same alignment, which unique_ptr's default deleter would not use for uint8_t.
    struct AlignedFree {
        void operator()(uint8_t *p) const { ::operator delete[](p, std::align_val_t{kPageSize}); }
    };
    using PageTable = std::array<uint8_t *, Dynarmic::A32::UserConfig::NUM_PAGE_TABLE_ENTRIES>;

    template <typename T> T read(VAddr a);
    template <typename T> void write(VAddr a, T value);
    uint8_t *direct(uint32_t a, uint32_t size);  // RAM, the frame region, the capture ring
    bool in_window(uint32_t a) const;
    bool in_sound_page(uint32_t a) const;
    bool fetch_protected(uint32_t a) const;  // memory that exists but does not execute
    void note(Event what, uint32_t pc, std::string message);
    void data_fault(FaultKind kind, uint32_t address, uint32_t size, bool write);
    void mark_code(uint32_t a);
    bool invalidate_code(uint32_t a, uint32_t size);  // true: translated code was overwritten
    void build_jit(bool linked);
    uint16_t ram_half(uint32_t a) const;
    uint16_t filter_thumb_half(uint32_t a, uint16_t half) const;

    void settle();  // acts on what stopped the last Run()
    void trap(uint32_t swi);
    void exception(uint32_t pc, Exception exception);
    bool run_lone_bl_suffix(uint32_t pc);
    void answer(ServiceCall &call, uint32_t at);
    void fault(FaultKind kind, std::string message, uint32_t pc, std::optional<uint32_t> address);
    void trap_fault(FaultKind kind, std::string message, uint32_t at, std::optional<uint32_t> address);
    void host_error(const std::string &message);
    void update_pause_point();
    // Fast-forward (loop_skipper.h): while a period is watched every RAM page leaves the page
    // table, so each store and each capture-ring access reaches the callbacks.
    void skip_after(const ServiceCall &call);
    void watch_pages(bool on);
    bool frame_stop();
    void start_callback();
    void finish_callback();
    // The whole register state that a frame callback or a rebuild of the JIT has to carry over:
    // r0..r15 and the CPSR.
    struct Context {
        std::array<uint32_t, 16> regs{};
        uint32_t cpsr = 0;
    };
    Context save() const { return {*regs_, jit_->Cpsr()}; }
    void restore(const Context &c) {
        jit_->SetCpsr(c.cpsr);
        *regs_ = c.regs;
    }

    RobotModel &model_;
    EngineConfig config_;
    std::unique_ptr<uint8_t[], AlignedFree> ram_;
    std::vector<uint8_t> frame_;
    // Belongs to the model's audio part; the engine only maps it and must not free it.
    uint8_t *ring_;
    // One host pointer per guest page. A null entry sends accesses to that page through the Memory
    // callbacks, which is how stores to code and device registers are noticed.
    std::unique_ptr<PageTable> page_table_;
    std::vector<bool> code_page_;       // per RAM page: code was translated from it
    std::vector<uint64_t> code_words_;  // per RAM word: translated, one bit each
    std::vector<std::pair<uint32_t, uint32_t>> windows_;  // base, size
    std::vector<uint32_t> sound_pages_;
    Ram memory_;
    std::unique_ptr<Dynarmic::A32::Jit> jit_;
    // Points into *jit_, so build_jit() has to renew it whenever it replaces the JIT.
    std::array<uint32_t, 16> *regs_ = nullptr;  // the JIT's own registers
    bool linked_ = false;  // blocks jump to each other directly (see the header)
    bool relink_ = false;  // the guest overwrote translated code while linked: unlink
    bool wrote_code_ = false;  // the guest overwrote translated code: never linked again
    // Takes references to calls_ and memory_ and a value from config_, so it must stay declared
    // after them: members are initialised in declaration order.
    LoopSkipper skipper_{model_, calls_, memory_, config_.fast_forward};
    // What the page table currently reflects; skip_after() compares it with the skipper's wish and
    // rewrites the table only on a change.
    bool pages_watched_ = false;

    Pending pending_;
    Context saved_;  // the application's, while a frame callback runs
    // Instructions executed so far plus those skip_after() skipped; a trap that faults is taken
    // off again.
    uint64_t instructions_ = 0;
    uint64_t slice_end_ = 0;
    uint64_t deadline_ns_ = UINT64_MAX;
    // An instruction count, unlike the deadline above, which is virtual time in nanoseconds.
    uint64_t pause_at_ = UINT64_MAX;
    bool pause_for_limit_ = false;
    bool stopped_ = false;
    RunResult result_;
};

// ---- Set-up -------------------------------------------------------------------------------------

JitEngine::Core::Core(RobotModel &model, EngineConfig config)
    : calls_(config.recent_calls),
      frames_(model, FrameCallbackLimits{config.deliver_frames, config.callback_limit_periods, config.max_frame_overruns}),
      model_(model), config_(config), ram_(new (std::align_val_t{kPageSize}) uint8_t[kRamEnd - kRamBase]()),
      frame_(kFrameRegionSize), ring_(model.audio().ring_memory()), page_table_(std::make_unique<PageTable>()),
      code_page_((kRamEnd - kRamBase) / kPageSize), code_words_((kRamEnd - kRamBase) / 4 / 64), memory_(*this) {
    // make_unique value-initialised the table: every other page goes through the callbacks.
    for (uint32_t a = kRamBase; a < kRamEnd; a += kPageSize) (*page_table_)[a >> kPageBits] = ram_.get() + (a - kRamBase);
    // The entry index drops the low 12 address bits, so kFrameAddress has to be page-aligned for
    // the region to appear where the guest expects it.
    for (uint32_t a = 0; a < kFrameRegionSize; a += kPageSize) (*page_table_)[(kFrameAddress + a) >> kPageBits] = frame_.data() + a;
    // Maps the model's own ring memory, so the guest sees what the audio side puts there without a
    // callback or a copy.
    for (uint32_t a = 0; a < HW_CAPTURE_RING_SIZE; a += kPageSize) {
        (*page_table_)[(HW_CAPTURE_RING_BASE + a) >> kPageBits] = ring_ + a;
    }
    for (const auto &w : model_.hardware_windows()) windows_.emplace_back(w.base, w.size);
    sound_pages_ = model_.sound_pages();

    // Starts unlinked; run() switches to linked blocks once kUnlinkedInstructions have passed
    // without a guest store to translated code.
    build_jit(false);
    jit_->SetCpsr(kInitialCpsr);

    RobotAudio &audio = model_.audio();
    audio.set_memory(memory_);
    // Gives the model the live count, also while a slice is running and the clock was last set
    // before it.
    model_.set_instruction_source([this] { return instructions_; });
}

// Replaces the JIT, and with it all translations, while keeping the guest's registers. It must not
// run inside Run(), which is why write() only sets relink_. The code marks are not reset, so words
// the earlier JIT translated still count as code.
void JitEngine::Core::build_jit(bool linked) {
    Dynarmic::A32::UserConfig uc;
    uc.callbacks = this;
    uc.arch_version = Dynarmic::A32::ArchVersion::v4T;
    uc.page_table = page_table_.get();
    // Misaligned word and halfword accesses reach the callbacks, which fault them.
    uc.detect_misaligned_access_via_page_table = config_.check_alignment ? (16 | 32 | 64) : 0;
    // Misalignment is to be caught on each access, not just on those that cross a page.
    uc.only_detect_misalignment_via_page_table_on_page_boundary = false;
    // A data fault stops at its own instruction.
    uc.check_halt_on_memory_access = true;
    uc.define_unpredictable_behaviour = true;
    uc.always_little_endian = true;
    // Our images are tens of KiB of code: a small cache builds fast and never fills.
    uc.code_cache_size = 16u << 20;
    // A linked block jumps to the next without looking at a pending invalidation (see the header).
    if (!linked) uc.optimizations &= ~Dynarmic::OptimizationFlag::BlockLinking;
    // The context has to be saved before the assignment below destroys the old JIT. On the first
    // build there is nothing to save and the constructor sets the CPSR itself.
    const bool keep = jit_ != nullptr;
    const Context context = keep ? save() : Context{};
    try {
        jit_ = std::make_unique<Dynarmic::A32::Jit>(uc);
    } catch (const std::exception &e) {
        throw EngineError(std::string("cannot set up the JIT: ") + e.what());
    }
    // Must come before restore(), which writes through regs_ and would otherwise write into the
    // destroyed JIT.
    regs_ = &jit_->Regs();
    if (keep) restore(context);
    linked_ = linked;
}

// Copies the segments through memory_, so a write over translated code also invalidates it. RAM
// outside the segments and the registers other than r13, r15 and the CPSR keep their values.
void JitEngine::Core::load(const ProgramImage &image) {
    for (const ImageSegment &seg : image.segments) {
        // The loader checked that every segment lies inside RAM.
        if (!seg.bytes.empty() && !memory_.write(seg.address, seg.bytes.data(), static_cast<uint32_t>(seg.bytes.size()))) {
            throw EngineError("image segment at " + hex32(seg.address) + " is not in RAM");
        }
        // The part of a segment without file bytes is zeroed explicitly: with 0x100 bytes and a
        // memory_size of 0x180, 0x80 zeros go to address + 0x100.
        if (seg.memory_size > seg.bytes.size()) {
            const std::vector<uint8_t> zeros(seg.memory_size - seg.bytes.size(), 0);
            if (!memory_.write(seg.address + static_cast<uint32_t>(seg.bytes.size()), zeros.data(),
                               static_cast<uint32_t>(zeros.size()))) {
                throw EngineError("image .bss at " + hex32(seg.address) + " is not in RAM");
            }
        }
    }
    jit_->SetCpsr(kInitialCpsr);
    (*regs_)[15] = image.entry;
    (*regs_)[13] = kStackTop;
}

// ---- Memory -------------------------------------------------------------------------------------

bool JitEngine::Core::Ram::read(uint32_t addr, void *out, uint32_t size) {
    if (in_ram(addr, size)) {
        std::memcpy(out, core_.ram_.get() + (addr - kRamBase), size);
        return true;
    }
    // The capture ring: the runtime hands it to the file services as it stands.
    if (addr - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE && size <= HW_CAPTURE_RING_SIZE - (addr - HW_CAPTURE_RING_BASE)) {
        std::memcpy(out, core_.ring_ + (addr - HW_CAPTURE_RING_BASE), size);
        return true;
    }
    return false;
}

bool JitEngine::Core::Ram::write(uint32_t addr, const void *data, uint32_t size) {
    // An empty write succeeds at a RAM address and returns before invalidate_code() or the ring
    // check is reached.
    if (!size) return in_ram(addr, 0);
    if (in_ram(addr, size)) {
        std::memcpy(core_.ram_.get() + (addr - kRamBase), data, size);
        // The result is ignored on purpose of the rule in write(): only the guest's own stores
        // turn block links off, not those of the loader or a service.
        core_.invalidate_code(addr, size);
        return true;
    }
    // An address below the ring wraps to a large unsigned offset and fails the first test. The
    // size is compared with the room left, since addr + size could overflow.
    if (addr - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE && size <= HW_CAPTURE_RING_SIZE - (addr - HW_CAPTURE_RING_BASE)) {
        std::memcpy(core_.ring_ + (addr - HW_CAPTURE_RING_BASE), data, size);
        return true;
    }
    return false;
}

// Gives the host address of plain memory, or null when the range is not wholly inside one region.
// The callers go on to the return page and device registers on null.
uint8_t *JitEngine::Core::direct(uint32_t a, uint32_t size) {
    if (in_ram(a, size)) return ram_.get() + (a - kRamBase);
    if (a - kFrameAddress < kFrameRegionSize && size <= kFrameRegionSize - (a - kFrameAddress)) {
        return frame_.data() + (a - kFrameAddress);
    }
    if (a - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE && size <= HW_CAPTURE_RING_SIZE - (a - HW_CAPTURE_RING_BASE)) {
        return ring_ + (a - HW_CAPTURE_RING_BASE);
    }
    return nullptr;
}

// Below a window's base the subtraction wraps to a large number, so one comparison checks both
// ends.
bool JitEngine::Core::in_window(uint32_t a) const {
    return std::any_of(windows_.begin(), windows_.end(), [a](const auto &w) { return a - w.first < w.second; });
}

bool JitEngine::Core::in_sound_page(uint32_t a) const {
    return std::find(sound_pages_.begin(), sound_pages_.end(), a & ~(RobotModel::kPageSize - 1)) != sound_pages_.end();
}

// Used after a failed fetch to choose between a protected access and an unmapped fetch; it does
// not block anything by itself.
bool JitEngine::Core::fetch_protected(uint32_t a) const {
    return in_window(a) || in_sound_page(a) || a - kFrameAddress < kFrameRegionSize ||
           a - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE;
}

// Serves reads the page table does not: the alignment test comes first, then plain memory, the
// return page and the devices. Host exceptions are caught here so that they do not unwind through
// translated code. After a fault the 0 returned is only a filler, since the run stops at this
// instruction.
template <typename T> T JitEngine::Core::read(VAddr a) {
    constexpr uint32_t n = sizeof(T);
    try {
        if (config_.check_alignment && (a & (n - 1))) {
            data_fault(FaultKind::UnalignedAccess, a, n, false);
            return 0;
        }
        if (const uint8_t *p = direct(a, n)) {
            if (pages_watched_ && !in_ram(a, n)) skipper_.spoil();  // memory a device fills
            T v;
            std::memcpy(&v, p, n);
            return v;
        }
        if (a - kCallbackReturn < kPageSize) {
            const uint32_t offset = a - kCallbackReturn;
            // Picks the bytes little-endian: a halfword at offset 2 reads 0xEAFF, a byte at offset
            // 3 reads 0xEA, and the rest of the page reads 0.
            return offset < 4 ? static_cast<T>(kBranchToSelf >> (8 * offset)) : 0;
        }
        // A register's value can change without any guest store, so a watched period that reads
        // one cannot be taken as repeating.
        if (in_window(a) || in_sound_page(a)) skipper_.spoil();
        if (in_window(a)) return static_cast<T>(model_.bus_read(a, n));
        if (in_sound_page(a)) {
            const uint32_t word = model_.sound_read(a);
            // Sound registers are read as words: a byte read at an address ending in 2 takes bits
            // 23..16.
            return static_cast<T>(n >= 4 ? word : word >> (8 * (a & 3)));
        }
        data_fault(FaultKind::UnmappedRead, a, n, false);
    } catch (const std::exception &x) {
        note(Event::HostError, reg(15), x.what());
    }
    return 0;
}

template <typename T> void JitEngine::Core::write(VAddr a, T value) {
    constexpr uint32_t n = sizeof(T);
    try {
        if (config_.check_alignment && (a & (n - 1))) return data_fault(FaultKind::UnalignedAccess, a, n, true);
        if (uint8_t *p = direct(a, n)) {
            if (pages_watched_) {
                // Has to come before the memcpy: p still holds the old bytes, which the skipper
                // can then compare or keep.
                if (in_ram(a, n)) skipper_.note_store(a, p, n);
                else skipper_.spoil();
            }
            std::memcpy(p, &value, n);
            // Code the guest itself overwrites: from now on without block links.
            if (in_ram(a, n) && invalidate_code(a, n)) {
                // Flags only, because the JIT is still inside Run(); run() rebuilds it after the
                // slice. An unlinked JIT needs no rebuild, the invalidation is enough.
                wrote_code_ = true;
                relink_ = linked_;
            }
            return;
        }
        if (a - kCallbackReturn < kPageSize) return data_fault(FaultKind::ProtectedAccess, a, n, true);
        skipper_.spoil();  // a register: no fixed point (harmless outside a watched period)
        if (in_window(a)) return model_.bus_write(a, n, value);
        if (in_sound_page(a)) {
            // Registers are words: a narrower store merges into the word it lands in.
            uint32_t word = value;
            if (n < 4) {
                // Storing byte 0xAB at an address ending in 1 gives shift 8 and mask 0x0000FF00,
                // so a register holding 0x11223344 becomes 0x1122AB44.
                const uint32_t shift = 8 * (a & 3), mask = ((1u << (8 * n)) - 1) << shift;
                word = (model_.sound_read(a) & ~mask) | ((uint32_t{value} << shift) & mask);
            }
            return model_.sound_write(a, word);
        }
        data_fault(FaultKind::UnmappedWrite, a, n, true);
    } catch (const std::exception &x) {
        note(Event::HostError, reg(15), x.what());
    }
}

// Keeps the first event of a run and drops later ones, which may merely follow from it. settle()
// turns it into the result.
void JitEngine::Core::note(Event what, uint32_t pc, std::string message) {
    if (pending_.what != Event::None) return;
    pending_.what = what;
    pending_.pc = pc;
    pending_.message = std::move(message);
    jit_->HaltExecution(Dynarmic::HaltReason::MemoryAbort);
}

void JitEngine::Core::data_fault(FaultKind kind, uint32_t address, uint32_t size, bool write) {
    if (pending_.what != Event::None) return;
    pending_.what = Event::DataFault;
    pending_.kind = kind;
    pending_.address = address;
    pending_.size = size;
    pending_.write = write;
    // With check_halt_on_memory_access the JIT leaves at this instruction, its pc in r15.
    jit_->HaltExecution(Dynarmic::HaltReason::MemoryAbort);
}

// Records that the word at `a`, which must be in RAM, is being translated, so that a later store
// to it can be recognised by invalidate_code().
void JitEngine::Core::mark_code(uint32_t a) {
    const uint32_t offset = a - kRamBase;
    const uint32_t page = offset / kPageSize;
    if (!code_page_[page]) {
        // From now on its stores reach write(), which invalidates what they overwrite.
        code_page_[page] = true;
        (*page_table_)[a >> kPageBits] = nullptr;
    }
    // Offset 0x104 is word 65, so it lands in entry 1, bit 1: each entry covers 64 words, or 256
    // bytes.
    uint64_t &bits = code_words_[offset / 256];
    const uint64_t bit = uint64_t{1} << ((offset / 4) % 64);
    // Each word is reported once, and again only after a store has cleared its bit and it is
    // translated anew.
    if (!(bits & bit) && observer_) observer_->block_translated(a, 4);
    bits |= bit;
}

// Works on whole words: a byte stored at offset 6 of RAM touches word 1 and invalidates offsets 4
// to 7. Data that merely shares a page with code returns false, so it does not cost the block
// links.
bool JitEngine::Core::invalidate_code(uint32_t a, uint32_t size) {
    if (!size) return false;
    const uint32_t first = (a - kRamBase) / 4, last = (a + size - 1 - kRamBase) / 4;
    if (!code_page_[first * 4 / kPageSize] && !code_page_[last * 4 / kPageSize]) return false;
    bool translated = false;
    for (uint32_t w = first; w <= last; ++w) {
        uint64_t &bits = code_words_[w / 64];
        const uint64_t bit = uint64_t{1} << (w % 64);
        if (bits & bit) {
            translated = true;
            // Cleared so that further stores here count as plain data until the word is translated
            // again.
            bits &= ~bit;
        }
    }
    if (translated) jit_->InvalidateCacheRange(kRamBase + first * 4, (last - first + 1) * 4);
    return translated;
}

// Outside RAM the answer is 0, which is neither a bl prefix nor a suffix, so the neighbour checks
// work at the edges of RAM.
uint16_t JitEngine::Core::ram_half(uint32_t a) const {
    if (!in_ram(a, 2)) return 0;
    uint16_t half;
    std::memcpy(&half, ram_.get() + (a - kRamBase), 2);
    return half;
}

// Judges a halfword together with its neighbours, read from RAM because a bl pair can straddle two
// fetched words. A prefix without a suffix after it becomes undefined at the prefix's own address.
uint16_t JitEngine::Core::filter_thumb_half(uint32_t a, uint16_t half) const {
    if (!armv4t_thumb_pair_defined(half, ram_half(a + 2))) return kThumbUndefined;
    // dynarmic reads a suffix as the start of a 32-bit instruction: one without a prefix before
    // it is the engine's.
    if (is_bl_suffix(half) && !is_bl_prefix(ram_half(a - 2))) return kThumbLoneBlSuffix;
    return half;
}

std::optional<uint32_t> JitEngine::Core::MemoryReadCode(VAddr a) {
    if (in_ram(a, 4)) {
        mark_code(a);
        uint32_t word;
        std::memcpy(&word, ram_.get() + (a - kRamBase), 4);
        // Translation runs for the state the guest is in.
        if (!(jit_->Cpsr() & kCpsrThumb)) {
            if (armv4t_arm_defined(word)) return word;
            const uint32_t cond = word >> 28;
            // CLZEQ 0x016F0F11 has condition 0 and becomes 0x0FDEF0DE, a swieq. With condition 0xE
            // or 0xF nothing can be skipped, so the plain undefined word is used.
            return cond >= 0xE ? kArmUndefined : cond << 28 | 0x0F000000u | kUndefinedSwi;
        }
        const uint16_t low = filter_thumb_half(a, static_cast<uint16_t>(word));
        const uint16_t high = filter_thumb_half(a + 2, static_cast<uint16_t>(word >> 16));
        return low | (uint32_t{high} << 16);
    }
    // A callback returns by jumping here; the swi brings control to trap(), which knows it by this
    // address and not by its number.
    if (a == kCallbackReturn) return kReturnTrap;
    if (a - kCallbackReturn < kPageSize) return 0;
    return std::nullopt;  // a fetch fault at this address (exception())
}

// ---- Running ------------------------------------------------------------------------------------

void JitEngine::Core::update_pause_point() {
    // Turns the limits given in virtual time into an instruction count, so it has to be repeated
    // whenever the deadline, the clock or the state of a frame callback changes.
    const FrameCallbacks::Stop stop = frames_.next_stop(deadline_ns_, config_.max_time_ns);
    pause_at_ = stop.at;
    pause_for_limit_ = stop.for_limit;
}

RunResult JitEngine::Core::run() {
    // When the run cannot be resumed, the stored result is handed out again and no instruction
    // executes.
    if (!resume_run(stopped_, result_)) return result_;
    try {
        model_.clock().set_instructions(instructions_);
        update_pause_point();
        while (!stopped_) {
            // Between slices the guest stands at an instruction boundary.
            if (instructions_ >= config_.max_instructions) {
                // Checked before the pause point, so this is the reason reported when both fall on
                // the same count.
                result_.reason = StopReason::InstructionLimit;
                result_.message = "limit of " + std::to_string(config_.max_instructions) + " instructions";
                result_.pc = reg(15);
                stopped_ = true;
                break;
            }
            if (instructions_ >= pause_at_) {
                // True means a callback was started or a fault was recorded; the loop condition
                // sorts out which. False leaves a genuine pause or the time limit.
                if (frame_stop()) continue;
                result_.reason = pause_for_limit_ ? StopReason::TimeLimit : StopReason::Paused;
                if (pause_for_limit_) result_.message = "virtual time limit reached";
                result_.pc = reg(15);
                stopped_ = true;
                break;
            }
            // The checks above guarantee that each of the three lies beyond instructions_. At 5000
            // with a pause at 5300, the slice asks for at most 300 ticks.
            slice_end_ = std::min({instructions_ + kSliceInstructions, pause_at_, config_.max_instructions});
            const Dynarmic::HaltReason halted = jit_->Run();
            // A halt reason left set would make the next Run() return at once.
            if (static_cast<uint32_t>(halted)) jit_->ClearHalt(halted);
            // Comes before any rebuild, so that the registers as the service or callback left them
            // are what build_jit() carries over.
            settle();
            if (relink_) {
                relink_ = false;
                build_jit(false);
            } else if (!linked_ && !wrote_code_ && instructions_ >= kUnlinkedInstructions) {
                build_jit(true);
            }
        }
    } catch (const std::exception &e) {
        // An exception after the stop must not replace the reason already recorded.
        if (!stopped_) host_error(e.what());
    }
    calls_.end_run(result_, instructions_, model_.clock());
    return result_;
}

// Runs between slices and passes the recorded event to its handler. The event is cleared first so
// that the next Run() can record a new one.
void JitEngine::Core::settle() {
    const Event what = pending_.what;
    if (what == Event::None) return;
    pending_.what = Event::None;  // its details stay readable below
    const Pending &p = pending_;
    switch (what) {
    case Event::None: return;
    case Event::Trap: return trap(p.swi);
    case Event::Exception: return exception(p.pc, p.exception);
    case Event::DataFault: {
        const std::string message =
            std::string(p.write ? "write" : "read") + " of " + std::to_string(p.size) + " bytes at " + hex32(p.address);
        return fault(p.kind, message, reg(15), p.address);
    }
    case Event::HostError: return host_error(p.message);
    }
}

// The first stop reason stands; later faults are ignored.
void JitEngine::Core::fault(FaultKind kind, std::string message, uint32_t pc, std::optional<uint32_t> address) {
    if (stopped_) return;
    result_.reason = StopReason::GuestFault;
    result_.fault = kind;
    result_.message = std::move(message);
    result_.pc = pc;
    result_.fault_address = address;
    stopped_ = true;
}

void JitEngine::Core::trap_fault(FaultKind kind, std::string message, uint32_t at, std::optional<uint32_t> address) {
    // The swi was counted with its block; a trap that faults did not complete.
    if (instructions_) --instructions_;
    fault(kind, std::move(message), at, address);
}

void JitEngine::Core::host_error(const std::string &message) {
    if (stopped_) return;
    result_.reason = StopReason::HostError;
    result_.message = message;
    result_.pc = reg(15);
    stopped_ = true;
}

void JitEngine::Core::exception(uint32_t pc, Exception exception) {
    switch (exception) {
    case Exception::UndefinedInstruction:
    case Exception::UnpredictableInstruction:
    case Exception::DecodeError:
    case Exception::Breakpoint: {
        // Tried first because a lone bl suffix was fetched as an undefined halfword. When it is
        // executed here it stays in the count like any completed instruction.
        if ((jit_->Cpsr() & kCpsrThumb) && run_lone_bl_suffix(pc)) return;
        // The block was counted to its end, the instruction that raised this included: it did
        // not complete.
        if (instructions_) --instructions_;
        uint32_t word = 0;
        char text[64] = "";
        // Reads RAM, not the fetched substitute, so the message shows the program's own
        // instruction. It stays empty when the address cannot be read.
        if (memory_.read(pc, &word, 4)) std::snprintf(text, sizeof text, "instruction word %s", hex32(word).c_str());
        return fault(FaultKind::UndefinedInstruction, text, pc, std::nullopt);
    }
    case Exception::NoExecuteFault:
        if (instructions_) --instructions_;
        if (fetch_protected(pc)) return fault(FaultKind::ProtectedAccess, "execution from a hardware window at " + hex32(pc), pc, pc);
        return fault(FaultKind::UnmappedFetch, "no memory to execute at " + hex32(pc), pc, pc);
    default:
        return fault(FaultKind::CpuException, "processor exception " + std::to_string(static_cast<int>(exception)), pc,
                     std::nullopt);
    }
}

// With lr 0x8100, the suffix 0xF810 at 0x8200 jumps to 0x8100 + 0x20 = 0x8120 and leaves 0x8203 in
// lr. The CPSR is untouched, so the guest stays in Thumb state.
bool JitEngine::Core::run_lone_bl_suffix(uint32_t pc) {
    // As the robot runs it: pc = lr + offset * 2, lr = the next instruction, Thumb bit set.
    const uint16_t half = ram_half(pc);
    if (!is_bl_suffix(half)) return false;
    auto &r = *regs_;
    const uint32_t target = r[14] + ((half & 0x7FFu) << 1);
    r[14] = (pc + 2) | 1u;
    r[15] = target & ~1u;
    return true;
}

void JitEngine::Core::trap(uint32_t swi) {
    const bool thumb = jit_->Cpsr() & kCpsrThumb;
    // r15 already points past the swi: an ARM swi at 0x8000 leaves 0x8004, a Thumb one 0x8002.
    const uint32_t at = reg(15) - (thumb ? 2 : 4);
    if (at == kCallbackReturn) {
        if (frames_.running()) return finish_callback();
        return trap_fault(FaultKind::ProtectedAccess, "a jump to the frame callbacks' return address outside a callback", at, at);
    }
    // The program may contain a real swi with this number. The word in RAM decides: a real swi is
    // defined on ARMv4T and goes on to the service gate.
    if (!thumb && swi == kUndefinedSwi) {
        uint32_t word = 0;
        if (memory_.read(at, &word, 4) && !armv4t_arm_defined(word)) {
            return trap_fault(FaultKind::UndefinedInstruction, "instruction word " + hex32(word), at, std::nullopt);
        }
    }
    ServiceCall call;
    call.instructions = instructions_;
    // The swi number has 8 bits in Thumb state and 24 in ARM state. read_trap() either fills in
    // the call or returns the fault to report.
    if (auto f = read_trap(thumb ? swi & 0xFFu : swi & 0xFFFFFFu, reg(1), reg(2), reg(3), memory_, config_.guard_word,
                           call)) {
        return trap_fault(f->kind, f->message, at, f->address);
    }
    answer(call, at);
}

void JitEngine::Core::answer(ServiceCall &call, uint32_t at) {
    // The model must see the time of this very call; the clock was last set before the slice.
    model_.clock().set_instructions(call.instructions);
    const ServiceAnswer answer = model_.call(call, memory_);
    if (answer.outcome == ServiceOutcome::Fault) {
        const GateFault f = refused(answer);
        return trap_fault(f.kind, f.message, at, f.address);
    }
    // Reached only by calls that were not refused, so a faulting call does not enter the log.
    calls_.add(call);
    (*regs_)[0] = call.result;
    // Comes after r0 is set, because the skipper's register snapshot must include the call's
    // result. Callbacks are excluded, as is a run with an observer.
    if (answer.outcome == ServiceOutcome::Continue && !frames_.running() && !observer_) skip_after(call);
    update_pause_point();  // the call, its sleep and a skip moved the clock
    if (answer.outcome == ServiceOutcome::Exit) {
        result_.reason = StopReason::Exit;
        result_.pc = at;
        stopped_ = true;
    }
}

// ---- Fast-forward -------------------------------------------------------------------------------

void JitEngine::Core::skip_after(const ServiceCall &call) {
    // Takes a snapshot of r0..r15 with the CPSR as entry 16, at the moment the skipper asks for
    // it.
    const auto registers = [this] {
        RegisterFile r{};
        std::copy(regs_->begin(), regs_->end(), r.begin());
        r[16] = jit_->Cpsr();
        return r;
    };
    // The skipped instructions are added as if they had run, so the count stays in step with the
    // clock the skipper moved.
    instructions_ += skipper_.after_call(call, instructions_, registers, [this] { return skip_limits(config_, model_, deadline_ns_); });
    // Calls are answered between Run()s, so the table is never changed under running code.
    if (skipper_.watching() != pages_watched_) watch_pages(skipper_.watching());
}

// Switching off must leave code pages null, or stores to translated code would bypass write() and
// its invalidation.
void JitEngine::Core::watch_pages(bool on) {
    for (uint32_t a = kRamBase; a < kRamEnd; a += kPageSize) {
        // Pages with translated code stay with the callbacks either way.
        if (!code_page_[(a - kRamBase) / kPageSize]) (*page_table_)[a >> kPageBits] = on ? nullptr : ram_.get() + (a - kRamBase);
    }
    for (uint32_t a = 0; a < HW_CAPTURE_RING_SIZE; a += kPageSize) {
        (*page_table_)[(HW_CAPTURE_RING_BASE + a) >> kPageBits] = on ? nullptr : ring_ + a;
    }
    pages_watched_ = on;
}


// ---- Frame callbacks ----------------------------------------------------------------------------

bool JitEngine::Core::frame_stop() {
    // While a callback runs, the stop may be its time limit; otherwise it may be the next frame
    // falling due. False means neither applies and run() pauses.
    if (frames_.running()) {
        if (instructions_ < frames_.end_by()) return false;
        fault(FaultKind::FrameOverrun, frames_.timeout_message(instructions_), reg(15), std::nullopt);
        return true;
    }
    model_.clock().set_instructions(instructions_);
    if (frames_.due_at() > instructions_) return false;
    start_callback();
    return true;
}

// Interrupts the application between two instructions and makes the guest call its video callback
// with the frame's address, width and height. finish_callback() undoes it when the callback
// returns.
void JitEngine::Core::start_callback() {
    skipper_.interrupted();
    model_.clock().set_instructions(instructions_);
    const Frame &frame = frames_.begin(instructions_);
    std::memcpy(frame_.data(), frame.data(), frame.size());

    // All registers are saved, not just those a callee may change, since the application did not
    // make this call and cannot expect any to be lost.
    saved_ = save();
    const uint32_t callback = model_.video_callback();
    Context c = saved_;
    c.regs[0] = kFrameAddress;
    c.regs[1] = kFrameWidth;
    c.regs[2] = kFrameHeight;
    // Rounded down to a multiple of 8, so the callback's stack lies below the application's data:
    // an sp ending in 0xF4 becomes 0xF0.
    c.regs[13] = saved_.regs[13] & ~7u;
    c.regs[14] = kCallbackReturn;
    c.regs[15] = callback & ~1u;
    // Bit 0 of the callback's address selects the state, as with BX: 0x8101 starts at 0x8100 in
    // Thumb state.
    c.cpsr = (saved_.cpsr & ~kCpsrThumb) | ((callback & 1u) ? kCpsrThumb : 0u);
    restore(c);
    update_pause_point();
}

void JitEngine::Core::finish_callback() {
    // The trap at the return address was counted as an instruction of the callback: it is not.
    const uint64_t start = frames_.start();
    // With a start at 1000 and a count of 1501, the callback ran 500 instructions. The guard keeps
    // n from wrapping when nothing was counted.
    const uint64_t n = instructions_ - start - (instructions_ > start ? 1 : 0);
    restore(saved_);
    model_.clock().set_instructions(instructions_);
    const std::string overrun = frames_.finish(n, frame_.data());
    // The registers are already restored, so the fault names the point where the application was
    // interrupted, not the callback.
    if (!overrun.empty()) return fault(FaultKind::FrameOverrun, overrun, saved_.regs[15], std::nullopt);
    update_pause_point();
}

// ---- The engine ---------------------------------------------------------------------------------

JitEngine::JitEngine(RobotModel &model, EngineConfig config) : core_(std::make_unique<Core>(model, config)) {}
// Defined here because destroying the unique_ptr needs the complete Core type, which only this
// file has.
JitEngine::~JitEngine() = default;
void JitEngine::load(const ProgramImage &image) { core_->load(image); }
RunResult JitEngine::run() { return core_->run(); }
void JitEngine::set_deadline(uint64_t time_ns) { core_->set_deadline(time_ns); }
void JitEngine::set_call_observer(std::function<void(const ServiceCall &)> observer) {
    core_->calls_.set_observer(std::move(observer));
}
const FrameStats &JitEngine::frame_stats() const { return core_->frames_.stats(); }
SkipTotals JitEngine::skipped() const { return core_->skipped(); }
uint32_t JitEngine::reg(int n) { return core_->reg(n); }
GuestMemory &JitEngine::memory() { return core_->memory(); }
uint64_t JitEngine::instructions() const { return core_->instructions(); }
// The observer hears of code when it is translated, not each time it executes, and words already
// marked are not reported again. Null removes it; the caller keeps ownership.
ExecutionDetail JitEngine::set_execution_observer(ExecutionObserver *observer) {
    core_->observer_ = observer;
    return observer ? ExecutionDetail::Translated : ExecutionDetail::None;
}
bool JitEngine::in_frame_callback() const { return core_->frames_.running(); }
bool JitEngine::read_frame(uint8_t *out) { return core_->read_frame(out); }

}  // namespace steerwell::sim
