/*
 * Runs a guest ARM program under Unicorn and answers its service calls from the robot model.
 * load() fills RAM and patches the service stubs, then run() starts emulator slices in a loop
 * until something sets stopped_. Within a slice the block hook counts instructions and decides
 * whether to pause, deliver a camera frame or answer a stub, while the other hooks handle swi,
 * faults and device accesses. Hooks change no guest context beyond a call's result: they raise a
 * flag and ask the emulator to stop, and the loop acts once the slice has returned. The shared
 * instructions_ count drives the virtual clock, so limits, deadlines and frames are all compared
 * with it at block starts.
 */
#include "engine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "arm_access.h"
#include "service_gate.h"
#include "engine_debug.h"
#include "unicorn_calls.h"
#include "unicorn_store_path.h"
#include "text_format.h"

namespace steerwell::sim {
namespace {

// uc_emu_start needs an end address; no pc can ever be this odd value.
constexpr uint64_t kNoEndAddress = 0xFFFFFFFFu;
constexpr uint32_t kCpsrThumb = 1u << 5;
constexpr uint32_t kArmExceptionSwi = 2;  // QEMU's EXCP_SWI


// Runs from a destructor: a failure to close cannot be reported anywhere, so it is dropped.
void close_engine(uc_engine *uc) {
    if (uc) (void)uc_close(uc);
}

}  // namespace

// ---- Guest RAM ----------------------------------------------------------------------------------

// RAM is the engine's own buffer, mapped into the emulator: services read and write it directly
// (the emulator's own uc_mem_write does the same copy and invalidates no translated code either).
bool Engine::Ram::read(uint32_t addr, void *out, uint32_t size) {
    // Besides RAM, the capture ring is the one region accepted, and it is read through the
    // emulator's mapping. An address in a hardware window or in the frame region gives false and
    // leaves out untouched.
    if (!in_ram(addr, size)) return engine_.device_ram(addr, size) && uc_mem_read(engine_.uc_.get(), addr, out, size) == UC_ERR_OK;
    std::memcpy(out, engine_.ram_.get() + (addr - kRamBase), size);
    return true;
}

bool Engine::Ram::write(uint32_t addr, const void *data, uint32_t size) {
    // Stubs are forgotten before the bytes land, so that the program's data goes on top of its own
    // swi. A two-byte write into the trap word then merges with the original halfword and not with
    // the replacement's.
    engine_.forget_stubs(addr, size);
    if (!in_ram(addr, size)) return engine_.device_ram(addr, size) && uc_mem_write(engine_.uc_.get(), addr, data, size) == UC_ERR_OK;
    std::memcpy(engine_.ram_.get() + (addr - kRamBase), data, size);
    return true;
}

// ---- Set-up -------------------------------------------------------------------------------------

Engine::Engine(RobotModel &model, EngineConfig config)
    : model_(model), config_(config), ram_(new (std::align_val_t{4096}) uint8_t[kRamEnd - kRamBase]()),
      uc_(nullptr, close_engine), memory_(*this),
      frames_(model, FrameCallbackLimits{config.deliver_frames, config.callback_limit_periods, config.max_frame_overruns}),
      calls_(config.recent_calls) {
    uc_engine *uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "uc_open");
    // Owned from here on: if a later check throws, the constructor's unwinding closes the emulator
    // through uc_.
    uc_.reset(uc);
    // Unicorn's default ARM core is a Cortex-A15; the robot's has no ARMv5 instructions.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T), "uc_ctl_set_cpu_model(TI925T)");
    if (const StorePathStatus &store_path = unicorn_store_path_status(); !store_path.problem.empty()) {
        // The flag is static, so the line is printed once per process however many engines are
        // created.
        static std::once_flag said;
        std::call_once(said, [&] { std::fprintf(stderr, "steerwell-sim: %s\n", store_path.problem.c_str()); });
    }
    // Guest loads and stores, services and the stub code all work on these same bytes. The buffer
    // must stay in place for as long as the emulator exists.
    check(uc_mem_map_ptr(uc, kRamBase, kRamEnd - kRamBase, UC_PROT_ALL, ram_.get()), "uc_mem_map_ptr(RAM)");
    for (const auto &w : model_.hardware_windows()) {
        // Each Window is allocated on its own because the emulator keeps its address as the
        // callback argument; growth of windows_ moves the pointers but not the objects.
        windows_.push_back(std::make_unique<Window>(Window{this, w.base}));
        check(uc_mmio_map(uc, w.base, w.size, on_mmio_read, windows_.back().get(), on_mmio_write,
                          windows_.back().get()),
              "uc_mmio_map(hardware window)");
    }
    uc_hook hook;
    // begin > end: the hook applies everywhere.
    check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), this, 1, 0), "uc_hook_add(block)");
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), this, 1, 0), "uc_hook_add(interrupt)");
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(on_invalid), this, 1, 0),
          "uc_hook_add(invalid memory)");
    // Either user is enough to need the hook: the alignment check, or the loop skipper, which has
    // to see the loads and stores of a watched period. on_access tells the two apart at run time.
    if (config_.check_alignment || config_.fast_forward) {
        // One hook over every address: RAM, the hardware windows, the sound pages and the capture
        // ring alike (the emulator splits an unaligned register access into aligned ones before a
        // window sees it). Each hook is one more range test on every load and store.
        check(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(on_access), this, 1, 0),
              "uc_hook_add(alignment)");
    }
    install_camera_and_sound();
}

Engine::~Engine() = default;

void Engine::load(const ProgramImage &image) {
    for (const ImageSegment &seg : image.segments) {
        if (!seg.bytes.empty()) {
            check(uc_mem_write(uc_.get(), seg.address, seg.bytes.data(), seg.bytes.size()), "uc_mem_write(image)");
        }
        // .bss reads as zero at entry: the image relies on it and does not clear it itself.
        if (seg.memory_size > seg.bytes.size()) {
            // A segment with 0x300 bytes in the image and a memory size of 0x500 gets 0x200 zeros,
            // starting at its address + 0x300.
            const std::vector<uint8_t> zeros(seg.memory_size - seg.bytes.size(), 0);
            check(uc_mem_write(uc_.get(), seg.address + static_cast<uint32_t>(seg.bytes.size()), zeros.data(),
                               zeros.size()),
                  "uc_mem_write(bss)");
        }
    }
    // Must follow the segment writes: it patches the trap word of each stub in guest RAM, and
    // copying a segment afterwards would put the swi back.
    if (config_.answer_stubs) install_stubs(image);
    const uint32_t pc = image.entry, sp = kStackTop;
    check(uc_reg_write(uc_.get(), UC_ARM_REG_PC, &pc), "uc_reg_write(pc)");
    check(uc_reg_write(uc_.get(), UC_ARM_REG_SP, &sp), "uc_reg_write(sp)");
}

uint32_t Engine::reg(int n) {
    uint32_t value = 0;
    // The mask keeps the table index within 0..15, so a number outside that range wraps around: 16
    // reads r0.
    check(uc_reg_read(uc_.get(), kUnicornCoreRegs[n & 15], &value), "uc_reg_read");
    return value;
}

// ---- Running ------------------------------------------------------------------------------------

void Engine::set_deadline(uint64_t time_ns) {
    deadline_ns_ = time_ns;
    update_pause_point();
}

// Turns the deadline, the time limit and the frame timing into one instruction count, so that
// block() makes a single comparison per block. It has to be called again whenever the clock moves
// by something other than executed instructions, or a frame callback starts or ends; otherwise
// pause_at_ describes the old timing.
void Engine::update_pause_point() {
    const FrameCallbacks::Stop stop = frames_.next_stop(deadline_ns_, config_.max_time_ns);
    pause_at_ = stop.at;
    pause_for_limit_ = stop.for_limit;
}

RunResult Engine::run() {
    if (!resume_run(stopped_, result_)) return result_;
    try {
        model_.clock().set_instructions(instructions_);
        update_pause_point();
        uint32_t pc = reg(15);
        while (!stopped_) {
            // One slice: returns when a hook stops it (at a block boundary) or on a CPU fault.
            const uc_err err = uc_emu_start(uc_.get(), pc, kNoEndAddress, 0, 0);
            // Done before anything below reads the pc: frame_boundary() saves the registers, and a
            // wrong pc there would be the one the application resumes at.
            if (stopped_at_block_) put_pc_at_block();
            // These stops belong to the engine and do not end the run. The pc is read again
            // because frame_boundary() may have moved it into the callback or back to the
            // application. If ending a callback raised a fault, stopped_ is set and the loop
            // condition ends the run.
            if (!stopped_ && (retranslate_ || frame_boundary())) {
                retranslate_ = false;
                pc = reg(15);
                continue;
            }
            // No hook asked for this stop, so the emulator's own error is what ended the slice. A
            // return with no error at all has no guest cause and is reported as a host error.
            if (!stopped_) {
                const uint32_t at = reg(15);
                if (err == UC_ERR_INSN_INVALID) {
                    uint32_t word = 0;
                    char text[64] = "";
                    // If the word cannot be read the message stays empty; the fault is still
                    // reported with its pc.
                    if (memory_.read(at, &word, 4)) std::snprintf(text, sizeof text, "instruction word %s", hex32(word).c_str());
                    fault(FaultKind::UndefinedInstruction, text, at, std::nullopt);
                } else if (err != UC_ERR_OK) {
                    fault(FaultKind::CpuException, std::string("emulator stopped: ") + uc_strerror(err), at, std::nullopt);
                } else {
                    host_error("the emulator returned without a reason");
                }
            }
            // Between slices the guest stands at an instruction boundary (see the header).
            pc = reg(15);
        }
    } catch (const std::exception &e) {
        if (!stopped_) host_error(e.what());
    }
    calls_.end_run(result_, instructions_, model_.clock());
    return result_;
}

void Engine::stop() {
    // Callers fill in result_ first, since stopped_ makes fault() and host_error() ignore later
    // reports. A failure of uc_emu_stop is therefore appended to the message and does not replace
    // the reason.
    stopped_ = true;
    const uc_err err = uc_emu_stop(uc_.get());
    if (err != UC_ERR_OK) {
        result_.message += std::string(" (uc_emu_stop: ") + uc_strerror(err) + ")";
    }
}

void Engine::fault(FaultKind kind, std::string message, uint32_t pc, std::optional<uint32_t> address) {
    if (stopped_) return;  // the first fault is the one reported
    // Count what completed: the faulting instruction, when it lies in the current block, is not.
    count_to(pc);
    result_.reason = StopReason::GuestFault;
    result_.fault = kind;
    result_.message = std::move(message);
    result_.pc = pc;
    result_.fault_address = address;
    stop();
}

void Engine::put_pc_at_block() {
    // The slice stopped before the block ran. With a code hook installed (a debugger's), the
    // library leaves the pc of the last hooked instruction instead of the block's: put it right.
    uint32_t cpsr = 0;
    check(uc_reg_read(uc_.get(), UC_ARM_REG_CPSR, &cpsr), "uc_reg_read(cpsr)");
    const uint32_t pc = *stopped_at_block_ | ((cpsr & kCpsrThumb) ? 1u : 0u);
    stopped_at_block_.reset();
    check(uc_reg_write(uc_.get(), UC_ARM_REG_PC, &pc), "uc_reg_write(pc)");
}

// block() counts a whole block on entry; this takes back the part from pc onwards. A 24-byte block
// at 0x201000 entered at count 100 raises it to 106, and a fault at 0x201008 sets it to 100 + 8 /
// 4 = 102. A pc outside the current block leaves the count alone.
void Engine::count_to(uint32_t pc) {
    if (pc >= block_address_ && pc - block_address_ < block_size_) {
        instructions_ = block_first_instruction_ + (pc - block_address_) / 4;
    }
}

void Engine::host_error(const std::string &message) {
    if (stopped_) return;
    result_.reason = StopReason::HostError;
    result_.message = message;
    uint32_t pc = 0;
    // The error is tested here and not passed to check(), which throws: this runs inside the
    // hooks' catch handlers, where a second exception would reach the emulator's C code.
    if (uc_reg_read(uc_.get(), UC_ARM_REG_PC, &pc) == UC_ERR_OK) result_.pc = pc;
    stop();
}

// Runs at each block start, before the block's code. The order matters: the instruction limit
// comes first, then pauses and frames, then the test for a changed stub. Each of them returns
// without counting, because a block that does not run now must not be in instructions_.
void Engine::block(uint32_t address, uint32_t size) {
    // Thumb blocks are counted as if ARM: at least one instruction per block, so a limit always ends
    // a loop.
    const uint64_t n = std::max<uint64_t>(1, (uint64_t{size} + 3) / 4);
    // A block that would pass the limit is not started. With a limit of 1000 and 998 counted, a
    // block of two instructions runs, but one of three stops the run with the count still at 998.
    if (instructions_ + n > config_.max_instructions) {
        if (stopped_) return;
        result_.reason = StopReason::InstructionLimit;
        result_.message = "limit of " + std::to_string(config_.max_instructions) + " instructions";
        result_.pc = address;
        stop();
        return;
    }
    // The pause point is tested at block starts only, so a stop can come late: with pause_at_ at
    // 1000, a ten-instruction block entered at 996 runs whole and the next one stops at 1006.
    if (instructions_ >= pause_at_ && !resumed_mid_block_) {
        if (stopped_) return;
        stopped_at_block_ = address;
        // True means that a due frame or a callback overrun accounts for the stop. Otherwise it is
        // the deadline or the time limit, and pause_for_limit_ says which.
        if (frame_stop()) return;
        result_.reason = pause_for_limit_ ? StopReason::TimeLimit : StopReason::Paused;
        if (pause_for_limit_) result_.message = "virtual time limit reached";
        result_.pc = address;
        stop();
        return;
    }
    // The subtraction is unsigned: an address below stubs_base_ wraps to a huge value and fails
    // the range test, and a span of 0 matches nothing. The test must come first, as it guards the
    // index into stub_slot_.
    const bool stub = address - stubs_base_ < stubs_span_ && stub_slot_[(address - stubs_base_) / 4] >= 0;
    if (stub && !stub_intact(stubs_[static_cast<size_t>(stub_slot_[(address - stubs_base_) / 4])])) {
        // Written over since it was recognised: forgotten, and the block translated again as it
        // now stands before any of it runs.
        forget_stub(static_cast<size_t>(stub_slot_[(address - stubs_base_) / 4]));
        // Tells run() that this stop only asks for a new slice. The block has not been counted
        // yet, so it is counted once, when the next slice enters it.
        retranslate_ = true;
        const uc_err err = uc_emu_stop(uc_.get());
        if (err != UC_ERR_OK) host_error(std::string("uc_emu_stop: ") + uc_strerror(err));
        return;
    }
    // Set before answer_stub(), which derives the trap's count from block_first_instruction_ and
    // whose faults go through count_to().
    block_first_instruction_ = instructions_;
    block_address_ = address;
    block_size_ = size;
    instructions_ += n;
    if (stub) answer_stub(address);
    // What the engine counts for the block: a stub whose call ended the run counts up to its trap.
    if (execution_ && address != kCallbackReturn) {
        // The difference is the block's own count, because answer() adds no skipped instructions
        // while an observer is installed.
        execution_->block_ran(address, size, static_cast<uint32_t>(instructions_ - block_first_instruction_));
    }
}

// Within a block the emulator reports the address of an access and not a usable pc, so the block
// is decoded again with the current registers to find the instruction that makes this access. For
// a Thumb block, or when nothing matches, the fault is placed at the block's start, which also
// takes the instruction count back to that point.
void Engine::data_fault(FaultKind kind, uint32_t address, uint32_t size, bool write) {
    if (stopped_) return;
    ArmRegisters regs;
    for (int i = 0; i < 15; ++i) regs.r[static_cast<size_t>(i)] = reg(i);
    check(uc_reg_read(uc_.get(), UC_ARM_REG_CPSR, &regs.cpsr), "uc_reg_read(cpsr)");
    std::optional<uint32_t> pc;
    if (!(regs.cpsr & kCpsrThumb) && block_size_ >= 4) {
        std::vector<uint32_t> words(block_size_ / 4);
        if (memory_.read(block_address_, words.data(), static_cast<uint32_t>(words.size() * 4))) {
            pc = find_data_access(words, block_address_, regs, DataAccess{address, size, write});
        }
    }
    std::string message = std::string(write ? "write" : "read") + " of " + std::to_string(size) + " bytes at " + hex32(address);
    if (!pc) message += " by an instruction of the block at " + hex32(block_address_);
    fault(kind, message, pc.value_or(block_address_), address);
}

void Engine::service_trap() {
    const uint32_t next = reg(15);
    uint32_t cpsr = 0;
    check(uc_reg_read(uc_.get(), UC_ARM_REG_CPSR, &cpsr), "uc_reg_read(cpsr)");
    const bool thumb = cpsr & kCpsrThumb;
    // When the hook runs, the pc is already past the swi: with next at 0x201014 in ARM state, the
    // trap is at 0x201010.
    const uint32_t at = next - (thumb ? 2 : 4);
    uint32_t gate = 0;
    if (thumb) {
        uint16_t half = 0;
        if (!memory_.read(at, &half, 2)) return host_error("cannot read the swi instruction at " + hex32(at));
        gate = half & 0xFFu;
    } else {
        uint32_t word = 0;
        if (!memory_.read(at, &word, 4)) return host_error("cannot read the swi instruction at " + hex32(at));
        // The ARM swi carries its immediate in the low 24 bits and the Thumb one in the low 8, so
        // both 0xEF0000F0 and 0xDFF0 give gate 0xF0.
        gate = word & 0xFFFFFFu;
    }

    ServiceCall call;
    // A swi ends its translated block, so the count made on entry already reaches up to and
    // including the trap.
    call.instructions = instructions_;
    if (auto f = read_trap(gate, reg(1), reg(2), reg(3), memory_, config_.guard_word, call)) {
        return fault(f->kind, f->message, at, f->address);
    }
    answer(call, at, UC_ARM_REG_R0);
}

void Engine::install_stubs(const ProgramImage &image) {
    ImageStubs found = find_image_stubs(image);
    stubs_ = std::move(found.stubs);
    stub_source_ = found.source;
    stub_slot_.clear();
    stubs_base_ = stubs_span_ = 0;
    if (stubs_.empty()) return;
    // Relies on stubs_ being in ascending address order: the first gives the base and the last the
    // span. Stubs at 0x201000 and 0x201040 give a span of 0x44 and 17 slots, of which 0 and 16 are
    // set and the others stay -1.
    stubs_base_ = stubs_.front().address;
    stubs_span_ = stubs_.back().address - stubs_base_ + 4;
    stub_slot_.assign(stubs_span_ / 4, -1);
    for (size_t i = 0; i < stubs_.size(); ++i) {
        stub_slot_[(stubs_[i].address - stubs_base_) / 4] = static_cast<int32_t>(i);
        const uint32_t replacement = kStubTrapReplacement;
        // Only guest RAM changes here; the original swi stays in stub.trap_word, from which
        // forget_stub() restores it.
        check(uc_mem_write(uc_.get(), stubs_[i].address + kStubTrapOffset, &replacement, 4), "uc_mem_write(stub)");
    }
}

bool Engine::stub_intact(const ServiceStub &stub) const {
    uint32_t words[kStubWords];
    std::memcpy(words, ram_.get() + (stub.address - kRamBase), sizeof words);
    // The comparison needs the stub as it was recognised, so the replacement is turned back into
    // the original trap word. Anything else found there becomes the complement of that word, so
    // that even a program which wrote its own swi back does not present the original again.
    words[kStubTrapOffset / 4] = words[kStubTrapOffset / 4] == kStubTrapReplacement ? stub.trap_word : ~stub.trap_word;
    const auto now = match_stub(stub.address, std::span<const uint32_t, kStubWords>(words));
    // Where the guard is a literal, its address is compared and not its content: answer_stub()
    // reads the guard word anew at each call.
    return now && now->gate == stub.gate && now->number == stub.number && now->guard_literal == stub.guard_literal &&
           now->guard_immediate == stub.guard_immediate;
}

void Engine::forget_stub(size_t index) {
    const ServiceStub &stub = stubs_[index];
    // Only the slot is cleared. The entry stays in stubs_, because removing it would shift the
    // indices held by the other slots.
    stub_slot_[(stub.address - stubs_base_) / 4] = -1;
    ++stubs_written_over_;
    // The program sees its own swi again, unless it wrote that word itself.
    uint8_t *trap = ram_.get() + (stub.address + kStubTrapOffset - kRamBase);
    uint32_t word;
    std::memcpy(&word, trap, 4);
    if (word == kStubTrapReplacement) std::memcpy(trap, &stub.trap_word, 4);
    // The word was restored straight in host memory, which the emulator does not notice. Without
    // this it would go on running its translation of the old words.
    check(uc_ctl_remove_cache(uc_.get(), stub.address, uint64_t{stub.address} + kStubBytes), "uc_ctl_remove_cache(stub)");
}

void Engine::forget_stubs(uint32_t addr, uint32_t size) {
    if (stubs_.empty() || size == 0) return;
    // Stubs are 24 bytes long: the ones that can overlap start at most 20 bytes before addr.
    const uint64_t from = addr < stubs_base_ + kStubBytes ? stubs_base_ : uint64_t{addr} - (kStubBytes - 4);
    // Computed in 64 bits so that addr + size cannot wrap at the top of the address space. A write
    // that ends at or below stubs_base_ gives an end no higher than the start, and the loop does
    // not run.
    const uint64_t to = std::min<uint64_t>(uint64_t{addr} + size, uint64_t{stubs_base_} + stubs_span_);
    for (uint64_t at = (from + 3) & ~uint64_t{3}; at < to; at += 4) {
        const int32_t slot = stub_slot_[(at - stubs_base_) / 4];
        if (slot >= 0 && uint64_t{addr} < at + kStubBytes) forget_stub(static_cast<size_t>(slot));
    }
}

EngineSpeedups Engine::speedups() const {
    EngineSpeedups s;
    s.stubs = stubs_.size();
    s.stubs_written_over = stubs_written_over_;
    // stubs_ keeps its forgotten entries, so the fast path is reported for as long as at least one
    // stub is still intact.
    s.stub_fast_path = s.stubs > s.stubs_written_over;
    s.stub_source = stub_source_;
    s.store_path_replacement = unicorn_store_path_status().replaced;
    return s;
}

void Engine::answer_stub(uint32_t address) {
    if (address == stub_answered_at_) {
        // The mark is good for one entry, so the next call through this stub is answered normally.
        // UINT32_MAX stands for no mark, as it is not word-aligned and cannot be a stub's address.
        stub_answered_at_ = UINT32_MAX;  // answered before the debugger halted the target here
        return;
    }
    const ServiceStub &stub = stubs_[static_cast<size_t>(stub_slot_[(address - stubs_base_) / 4])];
    static constexpr int kArgRegs[5] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_CPSR};
    uint32_t r[5] = {};
    void *out[5] = {&r[0], &r[1], &r[2], &r[3], &r[4]};
    check(uc_reg_read_batch(uc_.get(), const_cast<int *>(kArgRegs), out, 5), "uc_reg_read_batch(r0-r3, cpsr)");
    if (r[4] & kCpsrThumb) return;  // the same address as Thumb code: not the stub
    ServiceCall call;
    call.gate = stub.gate;
    call.number = stub.number;
    // The trap is the stub's fifth word, so a stub entered at count 100 makes its call at 105, as
    // the swi would have. instructions_ cannot be used, since it already includes the instructions
    // after the trap.
    call.instructions = block_first_instruction_ + kStubTrapOffset / 4 + 1;  // up to and including the trap
    std::copy(r, r + 4, call.args.begin());
    const uint32_t at = stub.address + kStubTrapOffset;
    // The immediate is the default; a stub with a literal replaces it with the word now in guest
    // memory, so a literal that the program has changed is judged by its present value.
    call.guard = stub.guard_immediate;
    if (stub.guard_literal && !memory_.read(*stub.guard_literal, &call.guard, 4)) {
        return fault(FaultKind::WrongGuardWord, "the guard word of the stub at " + hex32(stub.address) + " is not in RAM", at,
                     *stub.guard_literal);
    }
    if (auto f = guard_fault(call, config_.guard_word)) return fault(f->kind, f->message, at, f->address);
    answer(call, at, UC_ARM_REG_R12);
}

// Both ways into a service end here, so a swi and a stub behave alike. They differ in the result
// register: r0 after a trap, r12 for a stub. A refused call returns early and is neither logged
// nor given a result.
void Engine::answer(ServiceCall &call, uint32_t at, int result_register) {
    // The service must see the time of the trap, not that of the end of a stub's block.
    model_.clock().set_instructions(call.instructions);
    const ServiceAnswer answer = model_.call(call, memory_);
    if (answer.outcome == ServiceOutcome::Fault) {
        const GateFault f = refused(answer);
        return fault(f.kind, f.message, at, f.address);
    }
    calls_.add(call);
    check(uc_reg_write(uc_.get(), result_register, &call.result), "uc_reg_write(result)");
    if (debug_ && debug_->suspends_fast_forward()) {
        skipper_.spoil();  // a breakpoint or watchpoint inside a skipped loop would never stop it
    } else if (answer.outcome == ServiceOutcome::Continue && !frames_.running() && !execution_) {
        // An execution observer sees every block: no stretch is skipped under it.
        instructions_ += skipper_.after_call(call, instructions_, [this] { return save_registers(); },
                                             [this] { return skip_limits(config_, model_, deadline_ns_); });
    }
    update_pause_point();  // the call, its sleep and a skip moved the clock
    if (answer.outcome == ServiceOutcome::Exit) {
        instructions_ = call.instructions;  // up to the trap, however the stub's block was counted
        result_.reason = StopReason::Exit;
        result_.pc = at;
        stop();
    }
}

// ---- Hooks: nothing may escape into the emulator's C code ---------------------------------------

void Engine::on_block(uc_engine *, uint64_t address, uint32_t size, void *self) {
    auto *e = static_cast<Engine *>(self);
    try {
        e->block(static_cast<uint32_t>(address), size);
    } catch (const std::exception &x) {
        e->host_error(x.what());
    }
}

void Engine::on_interrupt(uc_engine *, uint32_t intno, void *self) {
    auto *e = static_cast<Engine *>(self);
    try {
        if (intno == kArmExceptionSwi) {
            e->service_trap();
        } else {
            const uint32_t pc = e->reg(15);
            e->fault(FaultKind::CpuException, "processor exception " + std::to_string(intno), pc, std::nullopt);
        }
    } catch (const std::exception &x) {
        e->host_error(x.what());
    }
}

bool Engine::on_invalid(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
    auto *e = static_cast<Engine *>(self);
    const auto addr = static_cast<uint32_t>(address);
    try {
        switch (type) {
        // In both fetch cases the target address itself serves as the pc, since no instruction
        // there could be read.
        case UC_MEM_FETCH_UNMAPPED:
            e->fault(FaultKind::UnmappedFetch, "no memory to execute at " + hex32(addr), addr, addr);
            break;
        case UC_MEM_FETCH_PROT:
            e->fault(FaultKind::ProtectedAccess, "execution from a hardware window at " + hex32(addr), addr, addr);
            break;
        case UC_MEM_READ_UNMAPPED:
            e->data_fault(FaultKind::UnmappedRead, addr, static_cast<uint32_t>(size), false);
            break;
        case UC_MEM_WRITE_UNMAPPED:
            e->data_fault(FaultKind::UnmappedWrite, addr, static_cast<uint32_t>(size), true);
            break;
        default:
            e->data_fault(FaultKind::ProtectedAccess, addr, static_cast<uint32_t>(size), type == UC_MEM_WRITE_PROT);
            break;
        }
    } catch (const std::exception &x) {
        e->host_error(x.what());
    }
    return false;  // never mapped on demand: the access fails and the run stops
}

void Engine::on_access(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
    auto *e = static_cast<Engine *>(self);
    // Comes before the alignment test, because the skipper has to see aligned accesses too.
    if (e->skipper_.watching()) e->watch_access(type, static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    // For a power-of-two size, size - 1 masks the bits that must be zero: a word at 0x200006
    // leaves 2 and is unaligned, while a byte has mask 0 and passes at every address.
    if ((address & static_cast<uint64_t>(size - 1)) == 0 || !e->config_.check_alignment) return;
    try {
        e->data_fault(FaultKind::UnalignedAccess, static_cast<uint32_t>(address), static_cast<uint32_t>(size),
                      type == UC_MEM_WRITE);
    } catch (const std::exception &x) {
        e->host_error(x.what());
    }
}

void Engine::watch_access(uc_mem_type type, uint32_t address, uint32_t size) {
    // Every RAM byte the watched period stores to is noted with what it held before (the hook
    // runs before the store); a read of memory a device fills, or a store anywhere else, spoils it.
    if (type != UC_MEM_WRITE) {
        if (device_ram(address, size)) skipper_.spoil();
        return;
    }
    if (!in_ram(address, size)) return skipper_.spoil();
    skipper_.note_store(address, ram_.get() + (address - kRamBase), size);
}


uint64_t Engine::on_mmio_read(uc_engine *, uint64_t offset, unsigned size, void *window) {
    auto *w = static_cast<Window *>(window);
    // A register access can have effects, or return values that change with time, so the loop
    // being watched must not be skipped as a plain repetition.
    w->engine->skipper_.spoil();
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    try {
        return w->engine->model_.bus_read(addr, size);
    } catch (const std::exception &x) {
        w->engine->host_error(x.what());
    }
    return 0;
}

void Engine::on_mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window) {
    auto *w = static_cast<Window *>(window);
    w->engine->skipper_.spoil();
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    try {
        w->engine->model_.bus_write(addr, size, static_cast<uint32_t>(value));
    } catch (const std::exception &x) {
        w->engine->host_error(x.what());
    }
}

// ---- Camera frames and sound ----------------------------------------------------------------

void Engine::install_camera_and_sound() {
    uc_engine *uc = uc_.get();
    // Mapped without execute permission, so a jump into the frame is reported as a protected
    // access.
    check(uc_mem_map(uc, kFrameAddress, kFrameRegionSize, UC_PROT_READ | UC_PROT_WRITE), "uc_mem_map(frame)");
    check(uc_mem_map(uc, kCallbackReturn, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "uc_mem_map(callback return)");
    const uint32_t branch_to_self = 0xEAFFFFFEu;  // never runs: the hook stops first
    check(uc_mem_write(uc, kCallbackReturn, &branch_to_self, 4), "uc_mem_write(callback return)");
    uc_hook hook;
    // The range is this one word, so blocks elsewhere do not call the hook. It is registered after
    // on_block, and finish_callback() counts on the return block having been counted by then.
    check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_callback_return), this, kCallbackReturn,
                      kCallbackReturn + 3),
          "uc_hook_add(callback return)");

    RobotAudio &audio = model_.audio();
    // The ring's memory belongs to the model's audio part, so the model has to outlive the
    // emulator's use of this mapping.
    check(uc_mem_map_ptr(uc, HW_CAPTURE_RING_BASE, HW_CAPTURE_RING_SIZE, UC_PROT_READ | UC_PROT_WRITE,
                         audio.ring_memory()),
          "uc_mem_map_ptr(capture ring)");
    audio.set_memory(memory_);
    for (const uint32_t page : model_.sound_pages()) {
        windows_.push_back(std::make_unique<Window>(Window{this, page}));
        check(uc_mmio_map(uc, page, RobotModel::kPageSize, on_sound_read, windows_.back().get(), on_sound_write,
                          windows_.back().get()),
              "uc_mmio_map(sound page)");
    }
    // The devices read the live count, which includes the whole of the current block from its
    // first instruction on, since block() adds it on entry.
    model_.set_instruction_source([this] { return instructions_; });
}

uint64_t Engine::on_sound_read(uc_engine *, uint64_t offset, unsigned size, void *window) {
    auto *w = static_cast<Window *>(window);
    w->engine->skipper_.spoil();
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    try {
        const uint32_t word = w->engine->model_.sound_read(addr);
        // Registers are read as whole words and the addressed bytes are cut out. With 0x11223344,
        // a byte read at offset 2 gives 0x22 and a halfword there 0x1122. Size 4 is handled apart
        // because shifting 1u by 32 bits is undefined.
        return size >= 4 ? word : (word >> (8 * (addr & 3))) & ((1u << (8 * size)) - 1);
    } catch (const std::exception &x) {
        w->engine->host_error(x.what());
    }
    return 0;
}

void Engine::on_sound_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window) {
    auto *w = static_cast<Window *>(window);
    w->engine->skipper_.spoil();
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    try {
        // Registers are words: a narrower store merges into the word it lands in.
        uint32_t word = static_cast<uint32_t>(value);
        if (size < 4) {
            // Storing byte 0xAB at offset 1 gives shift 8 and mask 0xFF00, so a register holding
            // 0x11223344 becomes 0x1122AB44.
            const uint32_t shift = 8 * (addr & 3), mask = ((1u << (8 * size)) - 1) << shift;
            word = (w->engine->model_.sound_read(addr) & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask);
        }
        w->engine->model_.sound_write(addr, word);
    } catch (const std::exception &x) {
        w->engine->host_error(x.what());
    }
}

bool Engine::device_ram(uint32_t addr, uint32_t size) const {
    // The capture ring: the runtime hands it to the file services as it stands.
    return addr - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE && size <= HW_CAPTURE_RING_SIZE - (addr - HW_CAPTURE_RING_BASE);
}

// The caller's buffer must hold kFrameBytes. The frame is returned as it stands in guest memory,
// including anything the callback has drawn.
bool Engine::read_frame(uint8_t *out) {
    return uc_mem_read(uc_.get(), kFrameAddress, out, kFrameBytes) == UC_ERR_OK;
}

// Called at a block start once the pause point is reached. True means the stop has been dealt
// with, as an overrun or a due frame; false leaves it to block() to report a pause or the time
// limit.
bool Engine::frame_stop() {
    if (frames_.running()) {
        if (instructions_ < frames_.end_by()) return false;
        fault(FaultKind::FrameOverrun, frames_.timeout_message(instructions_), block_address_, std::nullopt);
        return true;
    }
    model_.clock().set_instructions(instructions_);
    if (frames_.due_at() > instructions_) return false;
    // Only noted here: the registers are switched in frame_boundary(), after the slice has
    // returned and the guest stands at an instruction boundary.
    frame_stop_ = true;
    const uc_err err = uc_emu_stop(uc_.get());
    if (err != UC_ERR_OK) host_error(std::string("uc_emu_stop: ") + uc_strerror(err));
    return true;
}

// At most one callback is open at a time, because saved_ holds a single context. frame_stop()
// keeps to this by raising frame_stop_ only while no callback is running.
bool Engine::frame_boundary() {
    if (callback_returned_) {
        callback_returned_ = false;
        finish_callback();
        return true;
    }
    if (!frame_stop_) return false;
    frame_stop_ = false;
    start_callback();
    return true;
}

std::array<uint32_t, 17> Engine::save_registers() {
    std::array<uint32_t, 17> regs{};
    for (int i = 0; i < 16; ++i) regs[static_cast<size_t>(i)] = reg(i);
    check(uc_reg_read(uc_.get(), UC_ARM_REG_CPSR, &regs[16]), "uc_reg_read(cpsr)");
    return regs;
}

void Engine::restore_registers(const std::array<uint32_t, 17> &regs) {
    // CPSR first: it selects the register bank and the instruction set the others belong to.
    check(uc_reg_write(uc_.get(), UC_ARM_REG_CPSR, &regs[16]), "uc_reg_write(cpsr)");
    static constexpr int kAppRegs[15] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                         UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                         UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    for (int i = 0; i < 15; ++i) check(uc_reg_write(uc_.get(), kAppRegs[i], &regs[static_cast<size_t>(i)]), "uc_reg_write");
    // Bit 0 of the pc selects Thumb in the emulator.
    const uint32_t pc = regs[15] | ((regs[16] & kCpsrThumb) ? 1u : 0u);
    check(uc_reg_write(uc_.get(), UC_ARM_REG_PC, &pc), "uc_reg_write(pc)");
}

void Engine::start_callback() {
    // The callback runs between two passes of whatever loop was being watched, so the skipper is
    // told before anything else changes.
    skipper_.interrupted();
    model_.clock().set_instructions(instructions_);
    const Frame &frame = frames_.begin(instructions_);
    check(uc_mem_write(uc_.get(), kFrameAddress, frame.data(), frame.size()), "uc_mem_write(frame)");

    saved_ = save_registers();
    const uint32_t callback = model_.video_callback();
    std::array<uint32_t, 17> regs = saved_;
    regs[0] = kFrameAddress;
    regs[1] = kFrameWidth;
    regs[2] = kFrameHeight;
    // Rounded down, so that the callback starts below the application's live stack data: 0x7FFFF4
    // becomes 0x7FFFF0.
    regs[13] = saved_[13] & ~7u;
    regs[14] = kCallbackReturn;
    regs[15] = callback & ~1u;
    // Bit 0 of the callback's address chooses the instruction set: 0x203001 starts Thumb code at
    // 0x203000, and 0x203000 starts ARM code whatever state the application was in.
    regs[16] = (saved_[16] & ~kCpsrThumb) | ((callback & 1u) ? kCpsrThumb : 0u);
    restore_registers(regs);
    if (execution_) execution_->frame_callback_started();
    update_pause_point();
}

void Engine::finish_callback() {
    // The return block itself was counted when it was entered.
    const uint64_t start = frames_.start();
    // With a start at 5000 and a count of 5121 now, the callback itself took 120 instructions. The
    // guard keeps the result from wrapping below zero when nothing was counted.
    const uint64_t n = instructions_ - start - (instructions_ > start ? 1 : 0);
    if (execution_) execution_->frame_callback_finished(n);
    // Restored before the overrun check, so that after such a fault the registers and the reported
    // pc are the application's.
    restore_registers(saved_);

    Frame shown;
    check(uc_mem_read(uc_.get(), kFrameAddress, shown.data(), shown.size()), "uc_mem_read(frame)");
    model_.clock().set_instructions(instructions_);
    const std::string overrun = frames_.finish(n, shown.data());
    if (!overrun.empty()) return fault(FaultKind::FrameOverrun, overrun, saved_[15], std::nullopt);
    update_pause_point();
}

void Engine::on_callback_return(uc_engine *, uint64_t address, uint32_t, void *self) {
    auto *e = static_cast<Engine *>(self);
    try {
        // The flag leads run() to finish_callback(), as the context cannot be put back from inside
        // the hook. Without an open callback saved_ holds nothing to return to, so reaching this
        // address is a guest fault.
        if (e->frames_.running()) {
            e->callback_returned_ = true;
            const uc_err err = uc_emu_stop(e->uc_.get());
            if (err != UC_ERR_OK) e->host_error(std::string("uc_emu_stop: ") + uc_strerror(err));
        } else {
            e->fault(FaultKind::ProtectedAccess, "a jump to the frame callbacks' return address outside a callback",
                     static_cast<uint32_t>(address), static_cast<uint32_t>(address));
        }
    } catch (const std::exception &x) {
        e->host_error(x.what());
    }
}

}  // namespace steerwell::sim
