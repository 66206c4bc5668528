// The remote control's frame parser and drawing on arbitrary frames: an optional pack first,
// then up to four frames cut from the input, each made more or less consistent by a mode byte.
// The remote must refuse or draw without reading or writing outside what it was given.
#include "fuzz_remote_support.h"

using steerwell::sim::FrameVerdict;
using steerwell::sim::RemoteControl;
using steerwell::sim::RemoteSettings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> font = remote_fuzz_font();
    FuzzInput in(data, size);
    RemoteSettings settings;
    settings.seed = in.byte();
    settings.corrupt = (in.byte() & 3) == 0 ? 0.5 : 0.0;
    RemoteControl remote(settings, font);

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
        const FrameVerdict v = remote.receive_frame(frame, uint64_t(k) * 1000);
        if (steerwell::sim::frame_accepted(v) && settings.corrupt == 0.0)
            remote_fuzz_check(frame.size() >= 15 && frame.size() <= 2048 && std::memcmp(frame.data(), "CMDS", 4) == 0,
                              "an accepted frame is framed");
        remote.acknowledged_index(uint64_t(k) * 1000 + 500);
    }
    return 0;
}
