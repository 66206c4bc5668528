// A picture of the remote control's screen as a viewer shows it: the screen over the camera frame
// the overlay's callback left (black before the first frame), so every pixel is opaque and white
// text shows in any viewer. The run's remote/ frames and a scenario's picture steps both use it.
#pragma once

#include <filesystem>

#include "remote_control.h"
#include "robot_model.h"

namespace steerwell::sim {

bool write_remote_picture(const RemoteControl &remote, const RobotModel &model, const std::filesystem::path &path);

}  // namespace steerwell::sim
