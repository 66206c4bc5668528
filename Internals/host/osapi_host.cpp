// The installed gate and bus of the host layer.
#include "osapi_host.h"

namespace {
OSAPI_HostGate installed_gate = nullptr;
const OSAPI_HostBus *installed_bus = nullptr;
}  // namespace

extern "C" {

void OSAPI_Host_SetGate(OSAPI_HostGate gate) { installed_gate = gate; }
void OSAPI_Host_SetBus(const OSAPI_HostBus *bus) { installed_bus = bus; }

uint32_t OSAPI_Host_Read32(uint32_t addr) {
    return installed_bus && installed_bus->read32 ? installed_bus->read32(addr) : 0;
}

void OSAPI_Host_Write32(uint32_t addr, uint32_t value) {
    if (installed_bus && installed_bus->write32) installed_bus->write32(addr, value);
}

void *OSAPI_Host_Ptr(uint32_t addr) {
    return installed_bus && installed_bus->ptr ? installed_bus->ptr(addr) : nullptr;
}

// Used by the generated stubs of osapi_host_stubs.cpp.
uint32_t osapi_host_call(uint32_t gate, uint32_t service, const uintptr_t args[4]) {
    return installed_gate ? installed_gate(gate, service, args) : 0;
}

}  // extern "C"
