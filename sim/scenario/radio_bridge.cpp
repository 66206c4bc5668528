/*
 * Passes transmissions from the robot model to a RadioChannel and turns what comes back into trace
 * events. The constructor hooks two handlers, one for the remote's events and one for injected
 * faults, and both emit through the model. send_video also saves a picture whenever the channel
 * reports a frame as drawn; the other calls go straight to the channel.
 */
#include "radio_bridge.h"

#include <cstdio>

#include "remote_picture.h"

namespace steerwell::sim {

RadioBridge::RadioBridge(RobotModel &model, RemoteControl &remote, uint64_t seed, std::filesystem::path pictures)
    : model_(model), remote_(remote), channel_(remote, seed), picture_dir_(std::move(pictures)) {
    // The handlers capture this, so the bridge must stay at its address for as long as they can be
    // called.
    remote_.set_event_handler([this](const RemoteEvent &e) {
        TraceEvent ev = model_.event(e.kind);
        // The event keeps the time at which it happened on the remote, replacing whatever the
        // model filled in.
        ev.time_ns = e.time_ns;
        ev.add("detail", e.detail).add("index", int64_t{e.index});
        model_.emit(std::move(ev));
    });
    channel_.set_fault_handler([this](const InjectedFault &f) {
        if (!model_.tracing()) return;
        TraceEvent ev = model_.event("radio_fault");
        ev.time_ns = f.time_ns;
        ev.add("fault", std::string(radio_fault_name(f.fault)))
            .add("length", static_cast<int64_t>(f.length))
            .add("index", int64_t{f.index});
        if (f.fault == RadioFault::FrameCorrupted) ev.add("how", f.how).add("detail", f.detail);
        model_.emit(std::move(ev));
    });
}

void RadioBridge::send_video(std::span<const uint8_t> frame, bool channel_open, uint64_t now_ns) {
    (void)channel_open;  // traced by the model; the remote listens either way
    const RadioChannel::Delivery d = channel_.send_frame(frame, now_ns);
    if (d.drawn && !picture_dir_.empty()) write_picture(d.index);
}

void RadioBridge::write_picture(int index) {
    char name[32];
    // The file is numbered by shown frames, the seventh being frame-0007.png, while the trace
    // event carries the index of the transmission.
    std::snprintf(name, sizeof name, "frame-%04llu.png", static_cast<unsigned long long>(counts().shown));
    const auto path = picture_dir_ / name;
    std::error_code ec;
    // An error here is not reported on its own: the event below is emitted either way, and its
    // "written" field tells whether the picture was saved.
    std::filesystem::create_directories(picture_dir_, ec);
    const bool ok = write_remote_picture(remote_, model_, path);
    if (ok) pictures_written_.push_back(path);
    model_.emit(
        model_.event("remote_picture").add("path", path.string()).add("index", int64_t{index}).add("written", ok));
}

uint32_t RadioBridge::command_ack(uint64_t now_ns) { return channel_.command_ack(now_ns); }

uint64_t RadioBridge::next_change_ns(uint64_t now_ns) const { return channel_.next_change_ns(now_ns); }

bool RadioBridge::transfer(std::span<const uint8_t> bytes, uint64_t now_ns) { return channel_.transfer(bytes, now_ns); }

}  // namespace steerwell::sim
