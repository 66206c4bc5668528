// Whether a debugger on the host traces this process (gdb on the simulator itself, as when an app
// on the native engine is debugged): the engines' wall-time watchdogs stand down then, since a
// stop at a breakpoint is not a hang.
#pragma once

namespace steerwell::sim::gdb {

bool host_debugger_attached();

}  // namespace steerwell::sim::gdb
