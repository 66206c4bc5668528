/* Memory-mapped hardware: the one way runtime code reaches a register or the capture ring.

   NOTES
   - Runtime code never dereferences a hardware address itself; it calls hw_read32, hw_write32 and
     hw_ptr. On the robot they are volatile accesses. On the host they go to the bus installed with
     OSAPI_Host_SetBus (host/osapi_host.h), so the same sources run against device models.
   - Addresses and bits live in hw_regs.h, shared with the simulator's device models. */
#ifndef STEERWELL_HW_H
#define STEERWELL_HW_H

#include "steerwell_types.h"
#include "hw_regs.h"

#ifdef STEERWELL_HOST
#include "host/osapi_host.h"

static inline uint32 hw_read32(uint32 addr) { return OSAPI_Host_Read32(addr); }
static inline void hw_write32(uint32 addr, uint32 value) { OSAPI_Host_Write32(addr, value); }
/* \note NULL on the host when no bus is installed or the bus maps nothing there. */
static inline void *hw_ptr(uint32 addr) { return OSAPI_Host_Ptr(addr); }

#else

static inline uint32 hw_read32(uint32 addr) { return *(volatile uint32 *)(uintptr_t)addr; }
static inline void hw_write32(uint32 addr, uint32 value) { *(volatile uint32 *)(uintptr_t)addr = value; }
static inline void *hw_ptr(uint32 addr) { return (void *)(uintptr_t)addr; }

#endif

#endif
