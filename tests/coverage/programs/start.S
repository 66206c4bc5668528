@ Entry and service calls of the branches program, the way the runtime's stubs make them.
#include "gate.inc"
    .arm
    .text
    .global _start, read_status, finish
_start:
    bl      steer
    bl      finish
1:  b       1b

@ unsigned read_status(void): GetCtrlStatus, the key bits << 8.
read_status:
    trap    0xF0, 8
    bx      lr

@ void finish(void): OSAPI_Exit.
finish:
    exit_call
    bx      lr
