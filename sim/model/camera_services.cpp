// The camera's frame hook: remembered here; frames are delivered by the engine, which keeps the
// last one as the callback left it (set_shown_frame).
#include <algorithm>

#include "OSAPI.h"
#include "robot_model.h"

namespace steerwell::sim {

void RobotModel::install_camera_services() {
    serve(OSAPI_ATTACHYUVPROC, [this](ServiceContext &ctx) {
        video_callback_ = ctx.arg(0);
        // The first call gets the camera's next frame, not one that fell due before.
        if (camera_.frame_due(clock_.now_ns())) (void)camera_.next_frame(clock_.now_ns());
        if (trace_) emit(event("video_callback").add("address", int64_t{video_callback_}));
        return 0u;
    });
    serve(OSAPI_FREEYUVPROC, [this](ServiceContext &) {
        if (trace_ && video_callback_) emit(event("video_callback").add("address", int64_t{0}));
        video_callback_ = 0;
        return 0u;
    });
}

void RobotModel::set_shown_frame(const uint8_t *bytes, uint64_t number) {
    std::copy(bytes, bytes + kFrameBytes, shown_frame_.begin());
    shown_number_ = number;
}

}  // namespace steerwell::sim
