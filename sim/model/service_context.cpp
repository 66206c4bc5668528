/*
 * Moves bytes, words and paths between service handlers and guest memory, turning a refused access
 * into a GuestAddressError that RobotModel::call reports as a fault of the service.
 */
#include <string>

#include "robot_model.h"
#include "text_format.h"

namespace steerwell::sim {
namespace {

constexpr uint32_t kPathUnits = 512;  // the runtime's path buffer: 511 units and the zero

}  // namespace

// A size of zero never reaches guest memory, so its address is not checked and the result is
// empty.
std::vector<uint8_t> ServiceContext::read_bytes(uint32_t addr, uint32_t size, const char *what) {
    std::vector<uint8_t> out(size);
    if (size && !memory_.read(addr, out.data(), size)) {
        throw GuestAddressError{addr, size, std::string(what) + " at " + hex32(addr) + " is not guest RAM"};
    }
    return out;
}

void ServiceContext::write_bytes(uint32_t addr, std::span<const uint8_t> data, const char *what) {
    if (!data.empty() && !memory_.write(addr, data.data(), static_cast<uint32_t>(data.size()))) {
        throw GuestAddressError{addr, static_cast<uint32_t>(data.size()),
                                std::string(what) + " at " + hex32(addr) + " is not guest RAM"};
    }
}

void ServiceContext::write_u32(uint32_t addr, uint32_t value, const char *what) {
    // Lowest byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    write_bytes(addr, bytes, what);
}

ServiceContext::Path ServiceContext::read_path(uint32_t addr) {
    Path path;
    for (uint32_t i = 0; i < kPathUnits; ++i) {
        // Read one unit at a time, so a short path that ends just before the end of guest RAM does
        // not fault on bytes behind its terminator.
        const auto unit = read_bytes(addr + 2 * i, 2, "path");
        const char16_t c = static_cast<char16_t>(unit[0] | (unit[1] << 8));
        if (c == 0) {
            path.ok = true;
            return path;
        }
        path.units.push_back(c);
    }
    path.units.clear();  // no terminator within the runtime's buffer size: refused
    return path;
}

}  // namespace steerwell::sim
