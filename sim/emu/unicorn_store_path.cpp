#include "unicorn_store_path.h"

#include <cstdint>

#include <dlfcn.h>

struct uc_struct;
struct page_collection;

// Signatures of Unicorn 2.0's qemu/accel/tcg/translate-all.c for the ARM target.
extern "C" {

__attribute__((visibility("default"))) page_collection *page_collection_lock_arm(uc_struct *, uint64_t, uint64_t) {
    return nullptr;
}

__attribute__((visibility("default"))) void page_collection_unlock_arm(page_collection *) {}

}

namespace steerwell::sim {

bool unicorn_store_path_fixed() {
    // The library's own lookup of the name finds the first definition in the process: ours when
    // the interposition holds.
    void *found = dlsym(RTLD_DEFAULT, "page_collection_lock_arm");
    return found == reinterpret_cast<void *>(&page_collection_lock_arm);
}

}  // namespace steerwell::sim
