/* The host layer: what replaces the firmware gate and the memory-mapped hardware when the runtime
   is built for an ordinary computer.

   A program that links the host runtime library installs a gate (every OSAPI_ stub calls it) and,
   if it uses the LED or audio hardware, a bus. Both may be changed at any time; NULL restores the
   default (every service returns 0; reads return 0, writes are dropped, hw_ptr gives NULL).
   Argument words are uintptr_t so that host addresses fit; integers arrive as their 32-bit word
   (a signed -1 is 0xFFFFFFFF). */
#ifndef OSAPI_HOST_H
#define OSAPI_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*OSAPI_HostGate)(uint32_t gate, uint32_t service, const uintptr_t args[4]);
void OSAPI_Host_SetGate(OSAPI_HostGate gate);

typedef struct {
    uint32_t (*read32)(uint32_t addr);
    void (*write32)(uint32_t addr, uint32_t value);
    void *(*ptr)(uint32_t addr);
} OSAPI_HostBus;
void OSAPI_Host_SetBus(const OSAPI_HostBus *bus);

/* Called by the hw_ helpers; they go to the installed bus. */
uint32_t OSAPI_Host_Read32(uint32_t addr);
void OSAPI_Host_Write32(uint32_t addr, uint32_t value);
void *OSAPI_Host_Ptr(uint32_t addr);

/* The image's lifecycle driver (main in the image): Initialize, Start, Run while true, End,
   Uninitialize. The host program supplies Start, Run and End. */
int steerwell_main(void);

#ifdef __cplusplus
}
#endif

#endif
