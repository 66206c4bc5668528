/*
 * Builds the constant service table by expanding osapi_services.def through two macros, one for
 * numbers with a stub and one for those without, and looks entries up in it.
 */
#include "service_table.h"

#include <algorithm>

namespace steerwell::sim {
namespace {

constexpr ServiceInfo kServices[] = {
#define OSAPI_SERVICE(gate, number, name, constant, params, args) \
    {gate, number, "OSAPI_" #name, "OSAPI_" #constant, true},
#define OSAPI_NUMBER(gate, number, constant) {gate, number, "OSAPI_" #constant, "OSAPI_" #constant, false},
#include "osapi_services.def"
#undef OSAPI_SERVICE
#undef OSAPI_NUMBER
};

}  // namespace

std::span<const ServiceInfo> service_table() { return kServices; }

const ServiceInfo *find_service(uint32_t gate, uint32_t number) {
    // A linear search, so the first entry wins if a gate and number occur twice.
    const auto *it = std::find_if(std::begin(kServices), std::end(kServices),
                                  [&](const ServiceInfo &s) { return s.gate == gate && s.number == number; });
    return it == std::end(kServices) ? nullptr : it;
}

}  // namespace steerwell::sim
