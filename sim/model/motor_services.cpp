// The two motors: the control-word path and the per-motor speed path side by side.
#include "OSAPI.h"
#include "robot_model.h"

namespace steerwell::sim {
namespace {

// The speed a motor was last given, as its magnitude; a closed motor reads 0.
uint32_t speed_reading(const MotorState &motors, int32_t speed) {
    return motors.open ? static_cast<uint32_t>(speed < 0 ? -int64_t{speed} : speed) : 0u;
}

}  // namespace

void RobotModel::install_motor_services() {
    serve_switch(OSAPI_MOTOROPEN, motors_.open, true);
    serve(OSAPI_MOTORCTRL, [this](ServiceContext &ctx) {
        motors_.control = ctx.arg(0);
        return 0u;
    });
    serve_switch(OSAPI_MOTORCLOSE, motors_.open, false);
    serve(OSAPI_SETMOTORLEFT, [this](ServiceContext &ctx) {
        motors_.left = static_cast<int32_t>(ctx.arg(0));
        return 0u;
    });
    serve(OSAPI_SETMOTORRIGHT, [this](ServiceContext &ctx) {
        motors_.right = static_cast<int32_t>(ctx.arg(0));
        return 0u;
    });
    serve(OSAPI_READMOTORSL, [this](ServiceContext &) { return speed_reading(motors_, motors_.left); });
    serve(OSAPI_READMOTORSR, [this](ServiceContext &) { return speed_reading(motors_, motors_.right); });
    // Setting what is already set changes nothing (the model checks the motors stayed as they were).
    for (uint32_t n : {OSAPI_MOTOROPEN, OSAPI_MOTORCTRL, OSAPI_MOTORCLOSE, OSAPI_SETMOTORLEFT, OSAPI_SETMOTORRIGHT,
                       OSAPI_READMOTORSL, OSAPI_READMOTORSR}) {
        repeatable(n);
    }
}

}  // namespace steerwell::sim
