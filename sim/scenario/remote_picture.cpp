/*
 * Builds an opaque background the size of the remote's screen, filled from the model's shown frame
 * when there is one, and hands it to RemoteControl::write_png, which composes the two and enlarges
 * each pixel to a 4 x 4 block.
 */
#include "remote_picture.h"

namespace steerwell::sim {

bool write_remote_picture(const RemoteControl &remote, const RobotModel &model, const std::filesystem::path &path) {
    RemoteScreen background;
    background.fill({0, 0, 0, 255});
    if (const Frame *frame = model.shown_frame()) {
        const RgbImage rgb = frame_to_rgb(frame->data());
        for (int y = 0; y < RemoteScreen::kHeight; ++y) {
            for (int x = 0; x < RemoteScreen::kWidth; ++x) {
                const uint8_t *p = &rgb.rgb[static_cast<size_t>(y * RemoteScreen::kWidth + x) * 3];
                background.set(x, y, {p[0], p[1], p[2], 255});
            }
        }
    }
    return remote.write_png(path, 4, &background);
}

}  // namespace steerwell::sim
