// Faults of the radio between the robot and its remote control, chosen by one seeded generator:
// frames lost or corrupted on the way, acknowledgements lost on the way back, file transfers that
// fail. The only place the simulator injects radio faults (the scenario's settings and the
// remote's tests both come here).
//
// NOTES
// - Per frame transmission three draws are made, always in the same order (loss, corruption,
//   acknowledgement loss) and whatever the shares; a file transfer takes one. Frames and transfers
//   share that generator, in the order they happen. So a run repeats exactly for one seed, and
//   changing one share does not shift the other faults' choices.
// - What a corruption changes (the byte and bit of a random one) comes from a second generator,
//   seeded from the same seed, one draw per corrupted frame of any kind: it never shifts the
//   choices above either.
// - Corruption breaks one check of the remote: magic (a letter's case), length (the length field
//   one too large: fewer bytes than it says), truncate (the last byte never arrives), trailer (its
//   last byte), checksum (its low byte), or random (one bit anywhere). An empty frame stays empty.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace steerwell::sim {

enum class CorruptKind { Random, Magic, Length, Truncate, Trailer, Checksum };
const char *to_string(CorruptKind kind);
std::optional<CorruptKind> corrupt_kind_from(const std::string &name);

struct RadioFaults {
    double frame_loss = 0;        // share of transmissions that never arrive
    double ack_loss = 0;          // share of accepted transmissions whose acknowledgement is lost
    double corrupt = 0;           // share of transmissions corrupted on the way
    CorruptKind corrupt_kind = CorruptKind::Random;
    double transfer_failure = 0;  // share of file transfers that fail
};

class RadioFaultInjector {
public:
    explicit RadioFaultInjector(uint64_t seed);

    void set_faults(const RadioFaults &faults) { faults_ = faults; }
    const RadioFaults &faults() const { return faults_; }

    struct FrameFaults {
        bool lost = false, corrupted = false, ack_lost = false;
    };
    // The choices for one frame transmission.
    FrameFaults choose_frame();
    // Breaks the frame as the corruption kind says; what changed, for the trace ("byte 12 bit 3",
    // "length field 16").
    std::string corrupt(std::vector<uint8_t> &frame);
    // The choice for one file transfer: true when it fails.
    bool choose_transfer_failure();

private:
    bool draw(double share);

    std::mt19937_64 choices_;     // whether each fault happens
    std::mt19937_64 corruption_;  // what a corruption changes
    RadioFaults faults_;
};

}  // namespace steerwell::sim
