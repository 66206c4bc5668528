// The remote control's pack store and image drawing on arbitrary packs: the input is the pack
// (sometimes given a real signature, count and trailer), then every entry is drawn through an
// image command. A pack that passes the check must never lead a read outside it.
#include "fuzz_remote_support.h"

using namespace steerwell::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> font = remote_fuzz_font();
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const int16_t x = int16_t(in.u16()), y = int16_t(in.u16());
    std::vector<uint8_t> pack(in.rest(), in.rest() + std::min(in.left(), size_t(kPackLimit + 8)));
    if ((mode & 1) && pack.size() >= 8) std::memcpy(pack.data(), "BMPS", 4);
    if ((mode & 2) && pack.size() >= 8) pack[5] = pack[6] = pack[7] = 0;
    if ((mode & 4) && pack.size() >= 4) std::memcpy(&pack[pack.size() - 4], "ENDS", 4);

    RemoteControl remote(RemoteSettings{}, font);
    std::string why;
    const bool good = check_pack(pack, why);
    remote_fuzz_check(remote.receive_transfer(pack, 0) == good, "the store agrees with the check");
    if (!good) return 0;
    const uint32_t count = pack[4] | pack[5] << 8;
    for (uint32_t k = 0; k < count; ++k) {
        auto entry = pack_entry(pack, k);
        remote_fuzz_check(entry && entry->data() >= pack.data() && entry->data() + entry->size() <= pack.data() + pack.size(),
                          "an entry lies inside its pack");
    }
    // Image commands for a few entries (and one beyond), in one good frame.
    std::vector<uint8_t> f = {'C', 'M', 'D', 'S', 0, 0, 0, 1, 0, 0, 2};
    for (uint32_t k = 0; k < 8; ++k) {
        const uint8_t index = uint8_t(k == 7 ? count : (k * 37 + mode) % count);
        const uint8_t cmd[10] = {8, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), mode, 0, 0, 0, index};
        f.insert(f.end(), cmd, cmd + 10);
    }
    f.insert(f.end(), {3, 'E', 'N', 'D', 'S'});
    remote_fuzz_frame_header(f, 2 | 16);
    remote_fuzz_check(remote.receive_frame(f, 0) == FrameVerdict::shown, "a built frame is shown");
    return 0;
}
