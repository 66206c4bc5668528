// String helpers: equality, searching and length of zero-terminated 8-bit texts.
//
// NOTES
// - None of them reads past the terminator of either text. Null pointers are the caller's fault.
// - PXR_Str_Cmp is equality only, not an ordering.
#include "vexla.h"

extern "C" {

bool PXR_Str_Cmp(const char *cmp1, const char *cmp2) {
    int i = 0;
    // A shorter cmp2 shows as a difference (its terminator) before it can be read past.
    for (; cmp1[i] != 0; ++i) {
        if (cmp1[i] != cmp2[i]) return false;
    }
    return cmp2[i] == 0;
}

int PXR_Str_Cpos(String dest, char pos) {
    for (int i = 0; dest[i] != 0; ++i) {
        if (dest[i] == pos) return i;
    }
    return -1;  // also for pos 0: the terminator is never matched
}

int PXR_Str_Pos(const char *dest, String pos) {
    if (pos[0] == 0) return -1;
    for (int i = 0; dest[i] != 0; ++i) {
        int j = 0;
        // Stops at the end of dest too: its terminator never equals a byte of pos.
        while (pos[j] != 0 && dest[i + j] == pos[j]) ++j;
        if (pos[j] == 0) return i;
    }
    return -1;
}

int PXR_Str_Length(const char *src) {
    int n = 0;
    while (src[n] != 0) ++n;
    return n;
}

}  // extern "C"
