// The radio link to the remote control: the video channel's frames, their acknowledgement, file
// transfers. With a RadioLink installed the link decides delivery; without one every frame counts
// as acknowledged and every transfer as delivered.
#include <algorithm>

#include "OSAPI.h"
#include "robot_model.h"

namespace steerwell::sim {
namespace {

constexpr uint32_t kLargestTransmission = 64 * 1024;  // the remote refuses anything longer anyway
constexpr uint32_t kFrameIndexOffset = 7;             // byte of a command frame that carries its index

}  // namespace

void RobotModel::install_radio_services() {
    serve_switch(OSAPI_OPENRFV, radio_video_open_, true);
    serve_switch(OSAPI_CLOSERFV, radio_video_open_, false);
    // A length beyond kLargestTransmission is not read further.
    serve(OSAPI_SENDRFV, [this](ServiceContext &ctx) {
        const uint32_t length = ctx.arg(1);
        const auto frame = ctx.read_bytes(ctx.arg(0), std::min(length, kLargestTransmission), "frame");
        if (frame.size() > kFrameIndexOffset) last_frame_index_ = frame[kFrameIndexOffset];
        if (trace_) {
            emit(event("frame_sent")
                     .add("length", int64_t{length})
                     .add("index", int64_t{last_frame_index_})
                     .add("channel_open", radio_video_open_));
        }
        if (radio_) radio_->send_video(frame, radio_video_open_, clock_.now_ns());
        return 0u;
    });
    serve(OSAPI_GETCMDACK, [this](ServiceContext &) {
        return radio_ ? radio_->command_ack(clock_.now_ns()) : uint32_t{last_frame_index_};
    });
    repeatable(OSAPI_GETCMDACK, [this](const ServiceCall &) { return next_device_change_ns(); });
    serve(OSAPI_TRANSFILE, [this](ServiceContext &ctx) {
        const uint32_t length = ctx.arg(1);
        const auto bytes = ctx.read_bytes(ctx.arg(0), std::min(length, kLargestTransmission), "transfer buffer");
        const bool delivered = radio_ ? radio_->transfer(bytes, clock_.now_ns()) : true;
        if (trace_) emit(event("file_transfer").add("length", int64_t{length}).add("delivered", delivered));
        return delivered ? 1u : 0u;
    });
    serve_switch(OSAPI_RF_STARTRADIO, radio_started_, true);
    serve_switch(OSAPI_RF_STOPRADIO, radio_started_, false);
}

}  // namespace steerwell::sim
