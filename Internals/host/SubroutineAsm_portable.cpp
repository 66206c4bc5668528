// The memory routines of SubroutineAsm.S in portable C++: what the host build runs, and the
// reference the ARM routines are checked against.
//
// NOTES
// - Same contract as the assembly: one store (and for the copy one load) per element, count
//   counted down, a count of 0 touches nothing.
// - PXR_Memory_Copy goes one byte at a time from the lowest address up, so a copy onto an
//   overlapping area above its source repeats the source's first bytes, exactly as on the robot.
#include "vexla.h"

extern "C" {

void PXR_Memory_Set_W(void *dest, uint32 value, uint32 count) {
    uint32_t *d = static_cast<uint32_t *>(dest);
    for (; count != 0; --count) *d++ = value;
}

void PXR_Memory_Set_HW(void *dest, uint32 value, uint32 count) {
    uint16_t *d = static_cast<uint16_t *>(dest);
    const uint16_t v = static_cast<uint16_t>(value);
    for (; count != 0; --count) *d++ = v;
}

void PXR_Memory_Set(void *dest, uint32 value, uint32 count) {
    uint8_t *d = static_cast<uint8_t *>(dest);
    const uint8_t v = static_cast<uint8_t>(value);
    for (; count != 0; --count) *d++ = v;
}

void PXR_Memory_Copy(void *dest, const void *src, uint32 count) {
    uint8_t *d = static_cast<uint8_t *>(dest);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    for (; count != 0; --count) *d++ = *s++;
}

}  // extern "C"
