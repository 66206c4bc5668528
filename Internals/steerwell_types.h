/* Shared types of the runtime and the App API.

   NOTES
   - uint16 is 32 bits wide on purpose: readings that are 16 bits on the wire (timer, battery, ADC,
     motor current) come back zero-extended in a full word.
   - bool is 0/1 in a 32-bit word. In C it is an enumeration; in C++ it is the language's bool, which
     the ARM procedure call standard passes and returns zero-extended in a full register, so C and
     C++ modules agree on every call. No structure of this system has a bool member.
   - String is a pointer to a zero-terminated 8-bit text the callee only reads; functions that write
     text take a plain char pointer. */
#ifndef STEERWELL_TYPES_H
#define STEERWELL_TYPES_H

#include <stdint.h>

typedef unsigned char uint8;
typedef unsigned int uint16;
typedef unsigned int uint32;
typedef const char *String;

#if !defined(__cplusplus) && !defined(__bool_true_false_are_defined) && \
    !(defined(__STDC_VERSION__) && __STDC_VERSION__ > 201710L)
typedef enum { false = 0, true = 1 } bool;
#endif

/* A colour: R, G, B and Transparent (0 opaque, anything else transparent), one byte each. The App
   API passes it by value, the core library by pointer. */
typedef struct TAG_COLOR {
    uint8 R;
    uint8 G;
    uint8 B;
    uint8 Transparent;
} TAG_COLOR;
typedef TAG_COLOR Color;

#ifdef __cplusplus
#define STEERWELL_EXTERN_C_BEGIN extern "C" {
#define STEERWELL_EXTERN_C_END }
#else
#define STEERWELL_EXTERN_C_BEGIN
#define STEERWELL_EXTERN_C_END
#endif

#endif
