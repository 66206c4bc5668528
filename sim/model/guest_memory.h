// How device models reach the guest's memory: bytes at a guest address, nothing more.
//
// NOTES
// - The model holds no CPU. The emulator engine answers these from its RAM; a native engine,
//   where the guest is host code, answers them from host memory.
// - A failed access (outside the guest's RAM) is the guest's mistake: the model turns it into a
//   guest fault of the service that was handed the address.
#pragma once

#include <cstdint>
#include <string>

namespace steerwell::sim {

class GuestMemory {
public:
    virtual ~GuestMemory() = default;
    // false when any byte of [addr, addr + size) is not guest RAM; nothing is moved then.
    virtual bool read(uint32_t addr, void *out, uint32_t size) = 0;
    virtual bool write(uint32_t addr, const void *data, uint32_t size) = 0;
};

// Thrown by the model's own helpers when a service's address argument does not hold up; the
// service dispatch turns it into a guest fault and never lets it leave the model.
struct GuestAddressError {
    uint32_t address;
    uint32_t size;
    std::string what;
};

}  // namespace steerwell::sim
