// What the robot reads from outside: the remote's keys, the push button, the battery, the ADC.
#include "OSAPI.h"
#include "robot_model.h"

namespace steerwell::sim {

void RobotModel::install_input_services() {
    serve(OSAPI_GETCTRLSTATUS, [this](ServiceContext &) { return config_.key_bits << 8; });
    serve(OSAPI_GETKEY, [this](ServiceContext &) { return config_.push_button ? 1u : 0u; });
    serve(OSAPI_READBATTERYVOLTAGE, [this](ServiceContext &) { return config_.battery_raw; });
    serve(OSAPI_READADC, [this](ServiceContext &ctx) { return adc_[ctx.arg(0) & 0xFF]; });
    // Inputs change only from outside (a scenario step), never by being read.
    for (uint32_t n : {OSAPI_GETCTRLSTATUS, OSAPI_GETKEY, OSAPI_READBATTERYVOLTAGE, OSAPI_READADC}) repeatable(n);
}

}  // namespace steerwell::sim
