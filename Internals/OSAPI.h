/* The firmware service gate: one stub per service, and the number of every service as a constant.

   NOTES
   - Each stub stores its four argument words in a block on its stack, then traps with swi 0xF0
     (general services) or swi 0xF1 (audio unit and frame services) with r0 = argument 1,
     r1 = service number, r2 = address of the block, r3 = guard word. The firmware's result word
     comes back unchanged; callers that need 8 or 16 bits cut it themselves.
   - A stub never clears the words a service does not take: their content is unspecified.
   - Services whose meaning this runtime does not rely on take four plain words.
   - On the host the same stubs call the installable gate of host/osapi_host.h instead of trapping.
   - The rows themselves live in osapi_services.def. */
#ifndef OSAPI_H
#define OSAPI_H

#include "steerwell_types.h"

STEERWELL_EXTERN_C_BEGIN

/* One argument word: 32 bits on the robot, wide enough for a host address on the host. */
typedef uintptr_t OSAPI_Word;

typedef void (*OSAPI_V1F)(OSAPI_Word);
typedef void (*OSAPI_V2F)(OSAPI_Word, OSAPI_Word);
/* The video-frame callback: frame address, width, height. */
typedef void (*OSAPI_V3F)(OSAPI_Word, OSAPI_Word, OSAPI_Word);

#define OSAPI_GATE_GENERAL 0xF0
#define OSAPI_GATE_AUDIO_FRAME 0xF1

#define OSAPI_WORDS4 (OSAPI_Word a1, OSAPI_Word a2, OSAPI_Word a3, OSAPI_Word a4)
#define OSAPI_ARGS4 (a1, a2, a3, a4)

enum {
#define OSAPI_SERVICE(gate, number, name, constant, params, args) OSAPI_##constant = number,
#define OSAPI_NUMBER(gate, number, constant) OSAPI_##constant = number,
#include "osapi_services.def"
#undef OSAPI_SERVICE
#undef OSAPI_NUMBER
    OSAPI_SERVICE_NUMBERS_END
};

#define OSAPI_SERVICE(gate, number, name, constant, params, args) uint32 OSAPI_##name params;
#define OSAPI_NUMBER(gate, number, constant)
#include "osapi_services.def"
#undef OSAPI_SERVICE
#undef OSAPI_NUMBER

STEERWELL_EXTERN_C_END

#endif
