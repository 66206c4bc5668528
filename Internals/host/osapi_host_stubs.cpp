// The OSAPI_ stubs of the host build: the same table as the image's trap stubs, each packing its
// arguments into four words and calling the installed gate.
#include <type_traits>

#include "../OSAPI.h"
#include "osapi_host.h"

extern "C" uint32_t osapi_host_call(uint32_t gate, uint32_t service, const uintptr_t args[4]);

namespace {

// An argument as the firmware would see its word: addresses whole, integers as 32 bits.
template <typename T>
uintptr_t as_word(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else if constexpr (sizeof(T) > 4) {
        return static_cast<uintptr_t>(value);  // OSAPI_Word: already a whole word
    } else {
        return static_cast<uint32_t>(value);
    }
}

template <typename... Args>
uint32 call_gate(uint32_t gate, uint32_t service, Args... args) {
    static_assert(sizeof...(Args) <= 4, "a service takes at most four argument words");
    uintptr_t words[4] = {as_word(args)...};
    return osapi_host_call(gate, service, words);
}

}  // namespace

#define OSAPI_SERVICE(gate, number, name, constant, params, args) \
    extern "C" uint32 OSAPI_##name params { return call_gate args_with(gate, number, args); }
#define args_with(gate, number, args) (gate, number OSAPI_COMMA_ARGS args)
#define OSAPI_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#define OSAPI_NUMBER(gate, number, constant)
#include "../osapi_services.def"
