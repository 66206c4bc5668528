/*
 * Defines two functions under the emulator library's own symbol names, so that the library's store
 * path can call these instead of its own. The lock either answers null at once or forwards to the
 * library's definition, as one process-wide switch says. The first status request runs a small
 * self-rewriting program through the emulator, and its outcome decides whether that switch stays
 * on.
 */
#include "unicorn_store_path.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include <dlfcn.h>
#include <unicorn/unicorn.h>

struct uc_struct;
struct page_collection;

namespace {

using LockFunction = page_collection *(*)(uc_struct *, uint64_t, uint64_t);
using UnlockFunction = void (*)(page_collection *);

// Starts true so that the probe's store meets the replacement's own answer.
std::atomic<bool> answer_calls{true};
thread_local uint64_t replacement_calls = 0;  // on this thread, for the probe

// The library's own definitions, behind ours in the lookup order.
LockFunction library_lock() {
    // RTLD_NEXT searches only the objects after this one; a plain lookup could find the
    // replacement itself and recurse. The static keeps the result, null included.
    static const auto f = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "page_collection_lock_arm"));
    return f;
}
UnlockFunction library_unlock() {
    static const auto f = reinterpret_cast<UnlockFunction>(dlsym(RTLD_NEXT, "page_collection_unlock_arm"));
    return f;
}

}  // namespace

// Signatures of Unicorn 2.0's qemu/accel/tcg/translate-all.c for the ARM target.
extern "C" {

__attribute__((visibility("default"))) page_collection *page_collection_lock_arm(uc_struct *uc, uint64_t start,
                                                                                 uint64_t end) {
    ++replacement_calls;
    if (answer_calls.load(std::memory_order_relaxed)) return nullptr;
    const LockFunction f = library_lock();
    return f ? f(uc, start, end) : nullptr;
}

__attribute__((visibility("default"))) void page_collection_unlock_arm(page_collection *pages) {
    // The pointer decides, not the switch: pages locked by the library still go back to it if the
    // switch changed in between.
    if (!pages) return;  // ours
    if (const UnlockFunction f = library_unlock()) f(pages);
}

}

namespace steerwell::sim {

StorePathStatus decide_store_path(const StorePathProbe &probe, bool library_found) {
    if (!probe.replacement_reached) {
        return {false, "the emulator library's store path could not be replaced: stores take its own, slower path"};
    }
    if (probe.rewritten_code_ran) return {true, ""};
    if (library_found) {
        return {false, "the emulator's store-path replacement missed rewritten code: stores take the library's own path"};
    }
    // Without the library's functions, forwarding would return null as well, so switching over
    // would gain nothing.
    return {true, "the emulator's store-path replacement missed rewritten code and the library's own path cannot be "
                  "found: code a program rewrites may run old"};
}

StorePathProbe probe_store_path() {
    StorePathProbe probe;
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) return probe;
    constexpr uint32_t kCode = 0x10000;
    // mov r0, #1 ; str r2, [r3] (r3 = kCode, r2 = mov r0, #2): the store rewrites the first word.
    const uint32_t code[2] = {0xE3A00001u, 0xE5832000u};
    const uint32_t r2 = 0xE3A00002u, r3 = kCode;
    uint32_t r0 = 0;
    const uint64_t before = replacement_calls;
    // The first run sets r0 to 1 and stores "mov r0, #2" over the first word. The second run stops
    // at kCode + 4, so it executes that word alone: r0 is 2 if the new code ran, 1 if the old
    // translation did.
    const bool ran = uc_mem_map(uc, kCode, 0x1000, UC_PROT_ALL) == UC_ERR_OK &&
                     uc_mem_write(uc, kCode, code, sizeof code) == UC_ERR_OK &&
                     uc_reg_write(uc, UC_ARM_REG_R2, &r2) == UC_ERR_OK && uc_reg_write(uc, UC_ARM_REG_R3, &r3) == UC_ERR_OK &&
                     uc_emu_start(uc, kCode, kCode + 8, 0, 0) == UC_ERR_OK &&
                     uc_emu_start(uc, kCode, kCode + 4, 0, 0) == UC_ERR_OK &&
                     uc_reg_read(uc, UC_ARM_REG_R0, &r0) == UC_ERR_OK;
    probe.replacement_reached = replacement_calls != before;
    probe.rewritten_code_ran = ran && r0 == 2;
    uc_close(uc);
    return probe;
}

// Both functions must be found, since a lock taken by the library needs its unlock; otherwise the
// switch stays as it was.
bool unicorn_store_path_use_library(bool use_library) {
    if (use_library && (!library_lock() || !library_unlock())) return false;
    answer_calls.store(!use_library);
    return true;
}

const StorePathStatus &unicorn_store_path_status() {
    static StorePathStatus status;
    static std::once_flag once;
    // Concurrent first callers wait here until the probe has finished and the status is filled in.
    std::call_once(once, [] {
        const bool library_found = library_lock() && library_unlock();
        status = decide_store_path(probe_store_path(), library_found);
        if (!status.replaced) answer_calls.store(false);
    });
    return status;
}

}  // namespace steerwell::sim
