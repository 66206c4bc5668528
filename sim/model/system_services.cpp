// The firmware itself: exit, its version word, register access through the bus, the I/O pins.
#include "OSAPI.h"
#include "robot_model.h"

namespace steerwell::sim {

void RobotModel::install_system_services() {
    serve(OSAPI_EXIT, [](ServiceContext &ctx) {
        ctx.request_exit();
        return 0u;
    });
    serve(OSAPI_GETVERSION, [this](ServiceContext &) { return config_.version; });
    repeatable(OSAPI_GETVERSION);
    serve(OSAPI_READREG, [this](ServiceContext &ctx) { return bus_read(ctx.arg(0), 4); });
    serve(OSAPI_WRITEREG, [this](ServiceContext &ctx) {
        bus_write(ctx.arg(0), 4, ctx.arg(1));
        return 0u;
    });

    // 32 general I/O pins, argument 1 a pin mask: an output reads back its level, an input the pull-up.
    auto pin_mask = [this](uint32_t number, auto change) {
        serve(number, [change](ServiceContext &ctx) {
            change(ctx.arg(0));
            return 0u;
        });
    };
    pin_mask(OSAPI_SETIOOUTPUTMODE, [this](uint32_t pins) { io_output_ |= pins; });
    pin_mask(OSAPI_SETIOINPUTMODE, [this](uint32_t pins) { io_output_ &= ~pins; });
    pin_mask(OSAPI_SETIOHIGH, [this](uint32_t pins) { io_level_ |= pins; });
    pin_mask(OSAPI_SETIOLOW, [this](uint32_t pins) { io_level_ &= ~pins; });
    pin_mask(OSAPI_SETIOPULLUP, [this](uint32_t pins) { io_pullup_ |= pins; });
    serve(OSAPI_GETIOINPUT, [this](ServiceContext &) {
        return (io_level_ & io_output_) | (io_pullup_ & ~io_output_);
    });
}

}  // namespace steerwell::sim
