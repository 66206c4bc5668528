// The radio between the robot and its hand-held remote control, as the firmware's services see it.
//
// NOTES
// - The model hands the bytes of OSAPI_SendRfVideo and OSAPI_TransFile to a RadioLink and asks it
//   for the acknowledgement word of OSAPI_GetCmdAck, each with the virtual time of the call. The
//   link decides delivery, delay, loss and corruption; the model knows nothing of the remote.
// - No link installed: every frame counts as delivered at once (the acknowledgement is the index,
//   byte 7, of the last frame sent) and every transfer succeeds.
#pragma once

#include <cstdint>
#include <span>

namespace steerwell::sim {

class RadioLink {
public:
    virtual ~RadioLink() = default;
    // One transmission on the radio video channel; channel_open: OSAPI_OpenRfVideo came first.
    virtual void send_video(std::span<const uint8_t> frame, bool channel_open, uint64_t now_ns) = 0;
    // The acknowledgement word: the low 8 bits are the index of the last frame acknowledged.
    virtual uint32_t command_ack(uint64_t now_ns) = 0;
    // One file transfer; true when it reached the remote control.
    virtual bool transfer(std::span<const uint8_t> bytes, uint64_t now_ns) = 0;
    // The first time after now_ns at which command_ack can answer otherwise with nothing sent in
    // between (an acknowledgement arriving); UINT64_MAX: never. The default knows nothing of its
    // timing and says now, so a waiting guest is never skipped past it.
    virtual uint64_t next_change_ns(uint64_t now_ns) const { return now_ns; }
};

}  // namespace steerwell::sim
