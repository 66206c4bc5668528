// The ARM engines as a test parameter: every engine test runs on the JIT and on the reference.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "arm_engines.h"

namespace steerwell::sim::testing {

inline std::string engine_test_name(const ::testing::TestParamInfo<ArmEngineKind> &info) {
    return to_string(info.param);
}

}  // namespace steerwell::sim::testing
