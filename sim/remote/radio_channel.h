// The radio between the robot and its remote control: what the robot sends reaches the remote
// through the faults of one RadioFaultInjector, and the robot's acknowledgement word comes back
// the same way. No model and no trace: each injected fault is reported to a handler.
//
// NOTES
// - Frame loss: the remote never sees the frame. Corruption: it sees the broken copy (and judges
//   it). Acknowledgement loss (only for a frame the remote took): the robot keeps reading the word
//   it read before that transmission until the next one; a resend is acknowledged again by the
//   remote. A transfer failure: the remote never sees the transfer.
// - Faults are drawn for every transmission, a lost frame's included (radio_faults.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "radio_faults.h"
#include "remote_control.h"

namespace steerwell::sim {

enum class RadioFault { FrameLost, FrameCorrupted, AckLost, TransferFailed };
// "frame_lost", "frame_corrupted", "ack_lost", "transfer_failed".
const char *radio_fault_name(RadioFault fault);

struct InjectedFault {
    uint64_t time_ns = 0;
    RadioFault fault = RadioFault::FrameLost;
    uint64_t length = 0;  // bytes of the transmission as the robot sent it
    int index = -1;       // the frame's index (byte 7) as sent; -1 for a transfer or a shorter frame
    std::string how;      // corruption: its kind; empty otherwise
    std::string detail;   // corruption: what changed; empty otherwise
};

class RadioChannel {
public:
    RadioChannel(RemoteControl &remote, uint64_t seed) : remote_(remote), injector_(seed) {}

    void set_faults(const RadioFaults &faults) { injector_.set_faults(faults); }
    const RadioFaults &faults() const { return injector_.faults(); }
    void set_fault_handler(std::function<void(const InjectedFault &)> handler) { handler_ = std::move(handler); }

    struct Delivery {
        FrameVerdict verdict = FrameVerdict::lost;  // the remote's (lost: it never arrived)
        bool drawn = false;                         // the remote drew it (not a repeat, not refused)
        int index = -1;                             // the index of the frame the remote took
    };
    // One transmission on the video channel.
    Delivery send_frame(std::span<const uint8_t> frame, uint64_t now_ns);
    // The acknowledgement word the robot reads at now_ns.
    uint32_t command_ack(uint64_t now_ns) const;
    // When that word next changes by itself after now_ns; UINT64_MAX: not before the robot sends
    // again (nothing pending, or a lost acknowledgement holds the old word).
    uint64_t next_change_ns(uint64_t now_ns) const;
    // One file transfer: true when the remote stored it.
    bool transfer(std::span<const uint8_t> bytes, uint64_t now_ns);

    struct Counts {
        uint64_t sent = 0, shown = 0, repeats = 0, lost = 0, corrupted = 0, acks_lost = 0;
        uint64_t transfers = 0, transfers_failed = 0;
        std::map<std::string, uint64_t> refused;  // by the remote's verdict
        uint64_t refused_total() const;
    };
    const Counts &counts() const { return counts_; }
    RemoteControl &remote() { return remote_; }

private:
    void report(InjectedFault fault);

    RemoteControl &remote_;
    RadioFaultInjector injector_;
    std::function<void(const InjectedFault &)> handler_;
    bool ack_held_ = false;
    uint32_t held_ack_ = 0;
    Counts counts_;
};

}  // namespace steerwell::sim
