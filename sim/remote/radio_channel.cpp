/*
 * Passes transmissions to the remote with injected faults in between, and counts the outcomes.
 * send_frame draws all of a frame's faults first, then drops the frame or hands the remote a
 * private, possibly broken copy, and last decides whether the acknowledgement gets through. While
 * one is lost, command_ack and next_change_ns answer from the held word instead of asking the
 * remote; the next send_frame releases it.
 */
#include "radio_channel.h"

#include <vector>

namespace steerwell::sim {
namespace {

constexpr size_t kIndexByte = 7;

int index_of(std::span<const uint8_t> frame) { return frame.size() > kIndexByte ? frame[kIndexByte] : -1; }

}  // namespace

const char *radio_fault_name(RadioFault fault) {
    switch (fault) {
    case RadioFault::FrameLost: return "frame_lost";
    case RadioFault::FrameCorrupted: return "frame_corrupted";
    case RadioFault::AckLost: return "ack_lost";
    case RadioFault::TransferFailed: return "transfer_failed";
    }
    return "?";
}

uint64_t RadioChannel::Counts::refused_total() const {
    uint64_t n = 0;
    for (const auto &[verdict, count] : refused) n += count;
    return n;
}

void RadioChannel::report(InjectedFault fault) {
    if (handler_) handler_(fault);
}

RadioChannel::Delivery RadioChannel::send_frame(std::span<const uint8_t> frame, uint64_t now_ns) {
    ++counts_.sent;
    const RadioFaultInjector::FrameFaults faults = injector_.choose_frame();
    // Read before the hold is released and before the remote sees this frame. With word 4 held and
    // frame 5 resent, a second acknowledgement loss holds 4 again, even if the remote has
    // meanwhile moved on to 5.
    const uint32_t before = command_ack(now_ns);
    ack_held_ = false;
    const InjectedFault base{now_ns, RadioFault::FrameLost, frame.size(), index_of(frame), {}, {}};
    if (faults.lost) {
        ++counts_.lost;
        report(base);
        return {};
    }
    std::vector<uint8_t> bytes(frame.begin(), frame.end());
    if (faults.corrupted) {
        InjectedFault f = base;
        f.fault = RadioFault::FrameCorrupted;
        f.how = to_string(injector_.faults().corrupt_kind);
        f.detail = injector_.corrupt(bytes);
        ++counts_.corrupted;
        report(std::move(f));
    }
    const uint32_t drawn_before = remote_.frames_drawn();
    Delivery d;
    d.verdict = remote_.receive_frame(bytes, now_ns);
    // A refused frame has no acknowledgement to lose, so that choice is dropped here.
    if (!frame_accepted(d.verdict)) {
        ++counts_.refused[frame_verdict_name(d.verdict)];
        return d;
    }
    d.drawn = remote_.frames_drawn() != drawn_before;
    // Taken from the delivered copy: byte 7 lies outside the checksum, so a bit flipped there can
    // be accepted under another index.
    d.index = index_of(bytes);
    if (d.verdict == FrameVerdict::repeat) ++counts_.repeats;
    if (d.drawn) ++counts_.shown;
    if (faults.ack_lost) {
        ++counts_.acks_lost;
        ack_held_ = true;
        held_ack_ = before;
        InjectedFault f = base;
        f.fault = RadioFault::AckLost;
        f.index = d.index;
        report(std::move(f));
    }
    return d;
}

uint32_t RadioChannel::command_ack(uint64_t now_ns) const {
    return ack_held_ ? held_ack_ : remote_.acknowledged_index(now_ns);
}

uint64_t RadioChannel::next_change_ns(uint64_t now_ns) const {
    return ack_held_ ? UINT64_MAX : remote_.next_ack_ns(now_ns);
}

bool RadioChannel::transfer(std::span<const uint8_t> bytes, uint64_t now_ns) {
    ++counts_.transfers;
    if (injector_.choose_transfer_failure()) {
        ++counts_.transfers_failed;
        report({now_ns, RadioFault::TransferFailed, bytes.size(), -1, {}, {}});
        return false;
    }
    const bool stored = remote_.receive_transfer(bytes, now_ns);
    // A refusal by the remote counts as failed too, but is not reported as an injected fault.
    if (!stored) ++counts_.transfers_failed;
    return stored;
}

}  // namespace steerwell::sim
