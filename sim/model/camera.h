// The robot's camera: 160 x 120 YUYV frames at a set rate of virtual time, from a built-in moving
// test scene or from a folder of PNG pictures.
//
// NOTES
// - No CPU and no clock of its own: the owner asks frame_due(now) and takes next_frame(now), then
//   hands the bytes to whatever runs the frame callback. Frame n (n = 1, 2, ...) falls due at
//   n periods after the start, computed from the frame number so the schedule never drifts
//   (15 per second: 66,666,666 ns, 133,333,333 ns, ...). A rate change keeps the frames already
//   due and restarts the schedule at the last frame time passed.
// - A frame's picture depends only on its number: a taker that is late gets the latest frame due
//   and the ones it missed count as skipped, so pictures never run slow behind virtual time.
// - Test scene: eight vertical colour bars (white, yellow, cyan, green, magenta, red, blue, black,
//   20 columns each), a grey 20 x 20 square that moves 4 columns per frame back and forth across
//   rows 40..59, and in rows 104..119 the frame number's low 16 bits as 16 blocks of 10 columns,
//   most significant first, white for 1 and black for 0. A frame that does not change, or a wrong
//   frame number, is visible at a glance and decodable in a test.
// - Pictures: every *.png (any case) directly in the folder, in name order; frame n shows picture
//   (n - 1) mod count. Each must be 160 x 120 (make one with `convert in.jpg -resize 160x120!
//   out.png`); the conversion is yuv_picture.h's. At most kMaxPictures are loaded, all at once,
//   so a bad file is reported before the run starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "yuv_picture.h"

namespace steerwell::sim {

class Camera {
public:
    static constexpr unsigned kDefaultRate = 15;
    static constexpr unsigned kMaxRate = 1000;
    static constexpr size_t kMaxPictures = 1000;

    Camera() = default;

    // Frames per second from now_ns on, 1..kMaxRate (std::invalid_argument otherwise).
    void set_rate(unsigned frames_per_second, uint64_t now_ns = 0);
    unsigned rate() const { return rate_; }

    void use_test_scene() { pictures_.clear(); }
    // Loads the folder's pictures (PictureError naming the file at fault; the source is then
    // unchanged).
    void use_pictures(const std::filesystem::path &folder);
    size_t picture_count() const { return pictures_.size(); }

    bool frame_due(uint64_t now_ns) const { return now_ns >= next_due_ns(); }
    uint64_t next_due_ns() const { return due_ns(next_); }
    // The latest frame due by now_ns (the next one, taken early, when none is due yet). The bytes
    // stay valid until the next call.
    const Frame &next_frame(uint64_t now_ns);

    uint64_t frame_count() const { return delivered_; }    // frames handed out
    uint64_t frames_skipped() const { return skipped_; }   // due but never taken
    uint64_t last_frame_number() const { return next_ - 1; }

    // The test scene's frame number n, for tests and pictures.
    static void draw_test_scene(uint64_t n, Frame &out);

private:
    uint64_t due_ns(uint64_t n) const;
    uint64_t latest_due(uint64_t now_ns) const;  // highest n with due_ns(n) <= now_ns (>= base_n_)

    unsigned rate_ = kDefaultRate;
    uint64_t base_n_ = 0;   // frame whose time restarted the schedule
    uint64_t base_ns_ = 0;  // ... and that time
    uint64_t next_ = 1;     // number of the next frame to hand out
    uint64_t delivered_ = 0;
    uint64_t skipped_ = 0;
    std::vector<Frame> pictures_;
    Frame frame_{};
};

}  // namespace steerwell::sim
