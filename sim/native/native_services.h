// What the native engine knows of each service's arguments: which words are addresses of host
// memory and which are host functions. Generated from Internals/osapi_services.def with the same
// X-macro as the stubs, so a new row is known here the moment it is added.
#pragma once

#include <array>
#include <cstdint>

namespace steerwell::sim {

enum class ArgumentKind : uint8_t {
    Word,      // an integer, or a word whose meaning is the firmware's: its low 32 bits go on
    Memory,    // a data pointer (const or not): the model reaches it through a window
    Function,  // a function pointer (the frame callback): the model gets a token for it
};

using ArgumentKinds = std::array<ArgumentKind, 4>;

// The kinds of a service's four argument words; all Word for a number without a stub and for a
// number that is not in the table (the model refuses those itself).
ArgumentKinds argument_kinds(uint32_t gate, uint32_t number);

}  // namespace steerwell::sim
