// memcpy, memset, memmove and memcmp for the image, which links without a C library: GCC emits
// calls to them even when freestanding (aggregate copies and clears, loops it recognises).
//
// NOTES
// - Built on the runtime's memory routines, which are assembly and so cannot be turned back into
//   calls to these functions. The two loops written here in C++ are compiled with loop
//   distribution into library calls switched off, for the same reason: memmove's loop would
//   otherwise become a call to memmove itself.
// - Byte at a time, like PXR_Memory_Copy and PXR_Memory_Set: correct for any alignment.
#include <stddef.h>

#include "vexla.h"

#define STEERWELL_NO_LIBRARY_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

void *memcpy(void *dest, const void *src, size_t n) {
    PXR_Memory_Copy(dest, src, (uint32)n);
    return dest;
}

void *memset(void *dest, int c, size_t n) {
    PXR_Memory_Set(dest, (uint32)c, (uint32)n);
    return dest;
}

// Forward when dest lies below src or the areas do not overlap; else from the top down, so every
// byte is read before it is overwritten.
STEERWELL_NO_LIBRARY_CALLS
void *memmove(void *dest, const void *src, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(dest);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    if ((uintptr_t)d <= (uintptr_t)s || (uintptr_t)d >= (uintptr_t)s + n) {
        PXR_Memory_Copy(dest, src, (uint32)n);
        return dest;
    }
    while (n != 0) {
        --n;
        d[n] = s[n];
    }
    return dest;
}

STEERWELL_NO_LIBRARY_CALLS
int memcmp(const void *a, const void *b, size_t n) {
    const uint8_t *x = static_cast<const uint8_t *>(a);
    const uint8_t *y = static_cast<const uint8_t *>(b);
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
