// What the Unicorn engine's files share about the library: its ids of the core registers and the
// check every uc_ call goes through.
#pragma once

#include <string>

#include <unicorn/unicorn.h>

#include "arm_engine.h"

namespace steerwell::sim {

inline constexpr int kUnicornCoreRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                             UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                             UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                             UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// Throws EngineError naming the call when it failed.
inline void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK) throw EngineError(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace steerwell::sim
