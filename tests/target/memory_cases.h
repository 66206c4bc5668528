/* The memory routines' cases. The memory_app image runs each case on a 64-byte buffer filled with
   a pattern and writes the buffer to the card; the host test runs the same cases with the host
   build's portable routines and expects the same bytes. */
#ifndef STEERWELL_TEST_MEMORY_CASES_H
#define STEERWELL_TEST_MEMORY_CASES_H

#include <stdint.h>

enum { MEMORY_SET_W, MEMORY_SET_HW, MEMORY_SET, MEMORY_COPY };

struct MemoryCase {
    int op;
    uint32_t dest;   /* offset into the buffer */
    uint32_t arg;    /* the value, or for a copy the source offset */
    uint32_t count;  /* words, halfwords or bytes */
};

#define MEMORY_BUFFER_SIZE 64
#define MEMORY_PATTERN(i) ((uint8_t)((i) * 7 + 3))

static const struct MemoryCase memory_cases[] = {
    {MEMORY_SET_W, 4, 0xA5A55A5Au, 3},
    {MEMORY_SET_W, 60, 0x01020304u, 1},
    {MEMORY_SET_W, 8, 0xFFFFFFFFu, 0},
    {MEMORY_SET_HW, 2, 0x12345678u, 5},  /* only the low 16 bits */
    {MEMORY_SET_HW, 10, 0xFFFFu, 0},
    {MEMORY_SET, 1, 0x1FFu, 7},          /* only the low 8 bits, from an odd address */
    {MEMORY_SET, 63, 0x00u, 1},
    {MEMORY_SET, 5, 0xEEu, 0},
    {MEMORY_COPY, 0, 1, 20},             /* onto itself, one byte lower */
    {MEMORY_COPY, 1, 0, 20},             /* one byte higher: the forward copy repeats byte 0 */
    {MEMORY_COPY, 5, 40, 9},             /* odd addresses, no overlap */
    {MEMORY_COPY, 7, 30, 0},
};

#endif
