// Time as the services see it: sleep, the three timers and the power-down timer.
#include <algorithm>

#include "OSAPI.h"
#include "robot_model.h"

namespace steerwell::sim {

void RobotModel::install_timer_services() {
    serve(OSAPI_SLEEP, [this](ServiceContext &ctx) {
        clock_.advance(uint64_t{ctx.arg(0)} * config_.sleep_unit_ns);
        return 0u;
    });

    // Timer 2: a 16-bit count of ticks since its reset (or since the image started).
    serve(OSAPI_RESETTIMER2, [this](ServiceContext &) {
        timer2_start_ns_ = clock_.now_ns();
        return 0u;
    });
    serve(OSAPI_GETTIMER2, [this](ServiceContext &) {
        const uint64_t ticks = (clock_.now_ns() - timer2_start_ns_) / std::max<uint64_t>(config_.timer2_tick_ns, 1);
        return static_cast<uint32_t>(ticks & 0xFFFF);
    });
    // Sleeping changes no device; a timer reads the same until its next tick.
    repeatable(OSAPI_SLEEP);
    repeatable(OSAPI_GETTIMER2, [this](const ServiceCall &) {
        const uint64_t tick = std::max<uint64_t>(config_.timer2_tick_ns, 1);
        return timer2_start_ns_ + ((clock_.now_ns() - timer2_start_ns_) / tick + 1) * tick;
    });

    // Timers 0 and 1, which the runtime does not use: microseconds since their reset.
    auto microsecond_timer = [this](uint32_t reset, uint32_t get, uint64_t &start_ns) {
        serve(reset, [this, &start_ns](ServiceContext &) {
            start_ns = clock_.now_ns();
            return 0u;
        });
        serve(get, [this, &start_ns](ServiceContext &) {
            return static_cast<uint32_t>((clock_.now_ns() - start_ns) / 1000);
        });
        repeatable(get, [this, &start_ns](const ServiceCall &) {
            return start_ns + ((clock_.now_ns() - start_ns) / 1000 + 1) * 1000;
        });
    };
    microsecond_timer(OSAPI_RESETTIMER0, OSAPI_GETTIMER0, timer0_start_ns_);
    microsecond_timer(OSAPI_RESETTIMER1, OSAPI_GETTIMER1, timer1_start_ns_);

    serve(OSAPI_SETPDTIMER, [this](ServiceContext &ctx) {
        pd_timer_ = ctx.arg(0);
        return 0u;
    });
    serve(OSAPI_CLRPDTIMER, [this](ServiceContext &) {
        pd_timer_ = 0;
        return 0u;
    });
}

}  // namespace steerwell::sim
