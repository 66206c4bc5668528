// The radio between the robot model and the virtual remote control, with the faults a scenario
// injects, and the remote's pictures.
//
// NOTES
// - Per transmission three draws are made from the seeded generator, always in the same order
//   (loss, corruption, acknowledgement loss), whatever the settings, so a run repeats exactly and
//   changing one share does not shift the others' choices.
// - Acknowledgement loss: the remote took the frame, but the robot keeps reading the word it read
//   before that transmission until the next one. A resend is acknowledged again by the remote.
// - Corruption breaks one check of the remote: magic, length (field one too large: fewer bytes
//   than it says), truncate (the last byte never arrives), trailer, checksum, or one random bit.
// - After every frame the remote shows (end command 3 or 4) a PNG of its screen is written to
//   OUT/remote/frame-NNNN.png (NNNN counts shown frames from 1), with a "remote_picture" event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "radio_link.h"
#include "remote_control.h"
#include "robot_model.h"
#include "scenario.h"

namespace steerwell::sim {

class RadioBridge : public RadioLink {
public:
    // pictures: folder for the remote pictures; empty: none written.
    RadioBridge(RobotModel &model, RemoteControl &remote, uint64_t seed, std::filesystem::path pictures);

    void set_faults(const RadioFaults &faults) { faults_ = faults; }
    const RadioFaults &faults() const { return faults_; }

    void send_video(std::span<const uint8_t> frame, bool channel_open, uint64_t now_ns) override;
    uint32_t command_ack(uint64_t now_ns) override;
    bool transfer(std::span<const uint8_t> bytes, uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override;

    struct Counts {
        uint64_t sent = 0, shown = 0, repeats = 0, lost = 0, corrupted = 0, acks_lost = 0;
        uint64_t transfers = 0, transfers_failed = 0;
        std::map<std::string, uint64_t> refused;  // by the remote's verdict
        uint64_t refused_total() const;
    };
    const Counts &counts() const { return counts_; }
    const std::vector<std::filesystem::path> &pictures() const { return pictures_written_; }
    RemoteControl &remote() { return remote_; }

private:
    bool draw(double share);
    void corrupt(std::vector<uint8_t> &frame);

    RobotModel &model_;
    RemoteControl &remote_;
    std::mt19937_64 rng_;
    std::filesystem::path picture_dir_;
    RadioFaults faults_;
    bool ack_held_ = false;
    uint32_t held_ack_ = 0;
    Counts counts_;
    std::vector<std::filesystem::path> pictures_written_;
};

}  // namespace steerwell::sim
