// The firmware's service table as the virtual robot knows it, generated from
// Internals/osapi_services.def so that the runtime's stubs and the simulator can never disagree.
#pragma once

#include <cstdint>
#include <span>

namespace steerwell::sim {

struct ServiceInfo {
    uint32_t gate;
    uint32_t number;
    const char *name;      // the stub's name, "OSAPI_Sleep"; the constant's for a number without stub
    const char *constant;  // the header constant, "OSAPI_SLEEP"
    bool has_stub;         // false: a number the header defines without a stub (OSAPI_IDLE)
};

std::span<const ServiceInfo> service_table();
// nullptr when the gate has no such number.
const ServiceInfo *find_service(uint32_t gate, uint32_t number);

}  // namespace steerwell::sim
