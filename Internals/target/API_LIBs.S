@ Stubs of gate 0xF0 (general services), one per row of osapi_services.def.
    .arm
    .section .text.osapi, "ax", %progbits

#include "osapi_stub.inc"

#define OSAPI_SERVICE(gate, number, name, constant, params, args) .if gate == 0xF0 ; osapi_stub OSAPI_##name, gate, number ; .endif
#define OSAPI_NUMBER(gate, number, constant)
#include "osapi_services.def"

    .ltorg
