#include "radio_bridge.h"

#include <cstdio>

#include "remote_picture.h"

namespace steerwell::sim {

uint64_t RadioBridge::Counts::refused_total() const {
    uint64_t n = 0;
    for (const auto &[k, v] : refused) n += v;
    return n;
}

RadioBridge::RadioBridge(RobotModel &model, RemoteControl &remote, uint64_t seed, std::filesystem::path pictures)
    : model_(model), remote_(remote), rng_(seed), picture_dir_(std::move(pictures)) {
    remote_.set_event_handler([this](const RemoteEvent &e) {
        TraceEvent ev = model_.event(e.kind);
        ev.time_ns = e.time_ns;
        ev.add("detail", e.detail).add("index", int64_t{e.index});
        model_.emit(std::move(ev));
    });
}

bool RadioBridge::draw(double share) {
    // One draw every time, whatever the share: the sequence of choices never depends on settings.
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    return u < share;
}

void RadioBridge::corrupt(std::vector<uint8_t> &f) {
    const uint64_t r = rng_();
    if (f.empty()) return;
    switch (faults_.corrupt_kind) {
    case CorruptKind::Magic: f[0] ^= 0x20; break;
    case CorruptKind::Length:
        if (f.size() >= 10) {
            const uint16_t len = static_cast<uint16_t>((f[8] | (f[9] << 8)) + 1);
            f[8] = static_cast<uint8_t>(len);
            f[9] = static_cast<uint8_t>(len >> 8);
        }
        break;
    case CorruptKind::Truncate: f.pop_back(); break;
    case CorruptKind::Trailer: f.back() ^= 0x01; break;
    case CorruptKind::Checksum:
        if (f.size() > 4) f[4] ^= 0x01;
        break;
    case CorruptKind::Random: f[r % f.size()] ^= static_cast<uint8_t>(1u << ((r >> 32) % 8)); break;
    }
}

void RadioBridge::send_video(std::span<const uint8_t> frame, bool channel_open, uint64_t now_ns) {
    ++counts_.sent;
    const bool lost = draw(faults_.frame_loss);
    const bool corrupted = draw(faults_.corrupt);
    const bool ack_lost = draw(faults_.ack_loss);
    (void)channel_open;  // traced by the model; the remote listens either way
    const uint32_t before = command_ack(now_ns);
    ack_held_ = false;
    if (lost) {
        ++counts_.lost;
        model_.emit(model_.event("frame_lost").add("length", static_cast<int64_t>(frame.size())));
        return;
    }
    std::vector<uint8_t> bytes(frame.begin(), frame.end());
    if (corrupted) {
        corrupt(bytes);
        ++counts_.corrupted;
        model_.emit(model_.event("frame_corrupted").add("how", std::string(to_string(faults_.corrupt_kind))));
    }
    const uint32_t drawn_before = remote_.frames_drawn();
    const FrameVerdict v = remote_.receive_frame(bytes, now_ns);
    if (!frame_accepted(v)) {
        ++counts_.refused[frame_verdict_name(v)];
        return;
    }
    if (v == FrameVerdict::repeat) ++counts_.repeats;
    if (ack_lost) {
        ++counts_.acks_lost;
        ack_held_ = true;
        held_ack_ = before;
        model_.emit(model_.event("ack_lost").add("index", int64_t{bytes.size() > 7 ? bytes[7] : 0}));
    }
    if (remote_.frames_drawn() != drawn_before) {
        ++counts_.shown;
        if (!picture_dir_.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%04llu.png", static_cast<unsigned long long>(counts_.shown));
            const auto path = picture_dir_ / name;
            std::error_code ec;
            std::filesystem::create_directories(picture_dir_, ec);
            const bool ok = write_remote_picture(remote_, model_, path);
            if (ok) pictures_written_.push_back(path);
            model_.emit(model_.event("remote_picture")
                            .add("path", path.string())
                            .add("index", int64_t{bytes[7]})
                            .add("written", ok));
        }
    }
}

uint32_t RadioBridge::command_ack(uint64_t now_ns) {
    return ack_held_ ? held_ack_ : remote_.acknowledged_index(now_ns);
}

uint64_t RadioBridge::next_change_ns(uint64_t now_ns) const {
    // A held word stays until the next transmission, which only the guest can make.
    return ack_held_ ? UINT64_MAX : remote_.next_ack_ns(now_ns);
}

bool RadioBridge::transfer(std::span<const uint8_t> bytes, uint64_t now_ns) {
    ++counts_.transfers;
    if (draw(faults_.transfer_failure)) {
        ++counts_.transfers_failed;
        model_.emit(model_.event("transfer_failed").add("length", static_cast<int64_t>(bytes.size())));
        return false;
    }
    const bool ok = remote_.receive_transfer(bytes, now_ns);
    if (!ok) ++counts_.transfers_failed;
    return ok;
}

}  // namespace steerwell::sim
