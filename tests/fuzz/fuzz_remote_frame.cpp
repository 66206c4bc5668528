// The remote control's frame parser and drawing on arbitrary frames: an optional pack first,
// then up to four frames cut from the input, each made more or less consistent by a mode byte, sent
// through the radio (which corrupts some when the input says so).
// The remote must refuse or draw without reading or writing outside what it was given.
#include "fuzz_remote_support.h"
// The radio and its faults, compiled in like the remote (fuzz_remote_support.h).
#include "../../sim/remote/radio_channel.cpp"
#include "../../sim/remote/radio_faults.cpp"

using steerwell::sim::FrameVerdict;
using steerwell::sim::RadioChannel;
using steerwell::sim::RadioFaults;
using steerwell::sim::RemoteControl;
using steerwell::sim::RemoteSettings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> font = remote_fuzz_font();
    FuzzInput in(data, size);
    RemoteControl remote(RemoteSettings{}, font);
    RadioChannel radio(remote, in.byte());
    RadioFaults faults;
    faults.corrupt = (in.byte() & 3) == 0 ? 0.5 : 0.0;
    radio.set_faults(faults);

    const uint8_t pack_mode = in.byte();
    if (pack_mode & 1) {
        const size_t n = in.u16() % (in.left() + 1);
        remote.receive_transfer({in.rest(), n}, 0);
        in.skip(n);
    }
    for (int k = 0; k < 4 && in.left() > 0; ++k) {
        const uint8_t mode = in.byte();
        const size_t n = (in.u16() % 2100) % (in.left() + 1);
        std::vector<uint8_t> frame(in.rest(), in.rest() + n);
        in.skip(n);
        remote_fuzz_frame_header(frame, mode);
        const FrameVerdict v = radio.send_frame(frame, uint64_t(k) * 1000).verdict;
        if (steerwell::sim::frame_accepted(v) && faults.corrupt == 0.0)
            remote_fuzz_check(frame.size() >= 15 && frame.size() <= 2048 && std::memcmp(frame.data(), "CMDS", 4) == 0,
                              "an accepted frame is framed");
        remote.acknowledged_index(uint64_t(k) * 1000 + 500);
    }
    return 0;
}
