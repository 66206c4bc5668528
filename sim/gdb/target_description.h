// The target description the debugger reads with qXfer:features:read: the ARM core registers
// r0..r15 and cpsr, numbered 0..16 in that order (the g packet's layout).
#pragma once

#include <string_view>

namespace steerwell::sim::gdb {

std::string_view target_xml();

}  // namespace steerwell::sim::gdb
