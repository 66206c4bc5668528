// The radio between the robot model and the virtual remote control (a RadioChannel, with the
// faults a scenario injects), its trace events, and the remote's pictures.
//
// NOTES
// - Every injected fault is one "radio_fault" trace event: fault (frame_lost, frame_corrupted,
//   ack_lost, transfer_failed), length and index of the transmission as sent (index -1 for a
//   transfer), and for a corruption how (its kind) and detail (what changed). The remote's own
//   events (frame_shown, frame_refused, pack_stored, ...) are traced with detail and index.
// - After every frame the remote shows (end command 3 or 4) a PNG of its screen is written to
//   OUT/remote/frame-NNNN.png (NNNN counts shown frames from 1), with a "remote_picture" event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "radio_channel.h"
#include "radio_link.h"
#include "remote_control.h"
#include "robot_model.h"

namespace steerwell::sim {

class RadioBridge : public RadioLink {
public:
    // pictures: folder for the remote pictures; empty: none written.
    RadioBridge(RobotModel &model, RemoteControl &remote, uint64_t seed, std::filesystem::path pictures);

    void set_faults(const RadioFaults &faults) { channel_.set_faults(faults); }
    const RadioFaults &faults() const { return channel_.faults(); }

    void send_video(std::span<const uint8_t> frame, bool channel_open, uint64_t now_ns) override;
    uint32_t command_ack(uint64_t now_ns) override;
    bool transfer(std::span<const uint8_t> bytes, uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override;

    using Counts = RadioChannel::Counts;
    const Counts &counts() const { return channel_.counts(); }
    const std::vector<std::filesystem::path> &pictures() const { return pictures_written_; }
    RemoteControl &remote() { return remote_; }

private:
    void write_picture(int index);

    RobotModel &model_;
    RemoteControl &remote_;
    RadioChannel channel_;
    std::filesystem::path picture_dir_;
    std::vector<std::filesystem::path> pictures_written_;
};

}  // namespace steerwell::sim
