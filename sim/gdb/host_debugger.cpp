#include "host_debugger.h"

#include <fstream>
#include <string>

namespace steerwell::sim::gdb {

bool host_debugger_attached() {
    // Linux names the tracing process in the status file; 0 when nobody traces.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    }
    return false;
}

}  // namespace steerwell::sim::gdb
