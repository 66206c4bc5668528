// The IR lamp (services) and the LED (a bit of the port register the audio unit's line shares).
#include "OSAPI.h"
#include "hw_regs.h"
#include "robot_model.h"

namespace steerwell::sim {

void RobotModel::install_lamp_services() {
    serve_switch(OSAPI_GETIRCTRL, lamp_.control, true);
    serve_switch(OSAPI_QUITIRCTRL, lamp_.control, false);
    serve_switch(OSAPI_IRON, lamp_.on, true);
    serve_switch(OSAPI_IROFF, lamp_.on, false);
    for (uint32_t n : {OSAPI_GETIRCTRL, OSAPI_QUITIRCTRL, OSAPI_IRON, OSAPI_IROFF}) repeatable(n);
}

void RobotModel::install_led_register() {
    map_register(HW_LED_PORT_REG, Register{
        [this] { return led_port_; },
        [this](uint32_t value) {
            const bool was_on = led_on();
            led_port_ = value;
            if (trace_ && led_on() != was_on) emit(event("led").add("on", led_on()).add("port", int64_t{value}));
        }});
}

bool RobotModel::led_on() const { return (led_port_ & HW_LED_BIT) == 0; }

}  // namespace steerwell::sim
