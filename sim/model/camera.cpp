/*
 * Works out in integer arithmetic which frame is due at a given time and supplies its picture. The
 * schedule is a straight line through one base frame and its time: due_ns() goes from number to
 * time, latest_due() goes back, and the two must round consistently or frame_due() and
 * next_frame() would disagree. next_frame() picks the number first and the picture from it. Folder
 * pictures are converted when loaded and copied out for each frame, while the test scene is drawn
 * afresh.
 */
#include "camera.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace steerwell::sim {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;

constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
// The square's travel of 160 - 20 = 140 columns is a multiple of the step, so it turns exactly at
// the right edge.
constexpr unsigned kSquare = 20, kSquareTop = 40, kSquareStep = 4;
constexpr unsigned kStripTop = 104, kStripBits = 16, kStripBlock = kFrameWidth / kStripBits;

bool is_png_name(const std::filesystem::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".png";
}

}  // namespace

void Camera::set_rate(unsigned frames_per_second, uint64_t now_ns) {
    if (frames_per_second == 0 || frames_per_second > kMaxRate)
        throw std::invalid_argument("camera rate " + std::to_string(frames_per_second) + " is outside 1.." +
                                    std::to_string(kMaxRate) + " frames per second");
    // A frame already handed out early counts as passed, so its number is not given again. The
    // base time must be taken while rate_ is still the old one. Going from 15 to 10 per second at
    // 100 ms makes frame 1 at 66,666,666 ns the base, and frame 2 falls due at 166,666,666 ns.
    const uint64_t m = std::max(latest_due(now_ns), next_ - 1);
    base_ns_ = due_ns(m);
    base_n_ = m;
    rate_ = frames_per_second;
}

uint64_t Camera::due_ns(uint64_t n) const {
    if (n <= base_n_) return base_ns_;
    // The 128-bit product cannot overflow, and dividing last keeps each time within a nanosecond
    // of the exact one.
    return base_ns_ + uint64_t((unsigned __int128)(n - base_n_) * kNsPerSecond / rate_);
}

uint64_t Camera::latest_due(uint64_t now_ns) const {
    // The base lies in the future when the rate was changed after a frame had been taken early.
    if (now_ns < base_ns_) return base_n_;
    // due_ns(base + k) <= now  <=>  k * 1e9 < (now - base + 1) * rate.
    const unsigned __int128 t = (unsigned __int128)(now_ns - base_ns_) + 1;
    // At 15 per second, 66,666,666 ns after the base gives (66,666,667 x 15 - 1) / 1e9 = 1, and
    // one nanosecond less gives 0. t is at least 1, so the subtraction cannot wrap.
    return base_n_ + uint64_t((t * rate_ - 1) / kNsPerSecond);
}

void Camera::use_pictures(const std::filesystem::path &folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && is_png_name(it->path())) files.push_back(it->path());
    }
    if (ec) throw PictureError(folder.string() + ": " + ec.message());
    if (files.empty()) throw PictureError(folder.string() + ": no PNG pictures in the folder");
    if (files.size() > kMaxPictures)
        throw PictureError(folder.string() + ": " + std::to_string(files.size()) + " pictures, at most " +
                           std::to_string(kMaxPictures) + " are taken");
    // Directory order is unspecified, so sorting makes runs repeatable. Names compare as text:
    // "10.png" comes before "2.png".
    std::sort(files.begin(), files.end(),
              [](const auto &a, const auto &b) { return a.filename().string() < b.filename().string(); });
    std::vector<Frame> loaded;
    loaded.reserve(files.size());
    for (const auto &f : files) {
        try {
            loaded.push_back(rgb_to_frame(read_png(f)));
        } catch (const PictureError &e) {
            // The path is put in front only when the message does not already start with it.
            const std::string why = e.what();
            throw PictureError(why.rfind(f.string(), 0) == 0 ? why : f.string() + ": " + why);
        }
    }
    pictures_ = std::move(loaded);
}

const Frame &Camera::next_frame(uint64_t now_ns) {
    // If frame 3 is next and 5 is the latest due, frame 5 is taken, 2 count as skipped and 6
    // becomes next. When called early, the maximum is next_ and nothing is skipped.
    const uint64_t n = std::max(latest_due(now_ns), next_);
    skipped_ += n - next_;
    next_ = n + 1;
    ++delivered_;
    if (pictures_.empty())
        draw_test_scene(n, frame_);
    else
        frame_ = pictures_[(n - 1) % pictures_.size()];
    return frame_;
}

void Camera::draw_test_scene(uint64_t n, Frame &out) {
    RgbImage img{kFrameWidth, kFrameHeight, std::vector<uint8_t>(size_t(kFrameWidth) * kFrameHeight * 3)};
    auto put = [&](unsigned x, unsigned y, Rgb c) {
        uint8_t *p = &img.rgb[(size_t(y) * kFrameWidth + x) * 3];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    };
    for (unsigned y = 0; y < kFrameHeight; ++y)
        for (unsigned x = 0; x < kFrameWidth; ++x) put(x, y, kBars[x / (kFrameWidth / 8)]);

    // Back and forth: 0, 4, ..., 140, 136, ..., 4, 0, ... (a period of 70 frames).
    const unsigned travel = kFrameWidth - kSquare;
    const unsigned period = 2 * travel / kSquareStep;
    const unsigned phase = unsigned(n % period) * kSquareStep;
    // Past the right edge the position is mirrored: frame 36 has phase 144, so left is 280 - 144 =
    // 136.
    const unsigned left = phase <= travel ? phase : 2 * travel - phase;
    for (unsigned y = kSquareTop; y < kSquareTop + kSquare; ++y)
        for (unsigned x = left; x < left + kSquare; ++x) put(x, y, {128, 128, 128});

    for (unsigned bit = 0; bit < kStripBits; ++bit) {
        // Frame 5 is binary 101 and lights blocks 13 and 15; the pattern repeats after 65,536
        // frames.
        const bool one = (n >> (kStripBits - 1 - bit)) & 1;
        for (unsigned y = kStripTop; y < kFrameHeight; ++y)
            for (unsigned x = bit * kStripBlock; x < (bit + 1) * kStripBlock; ++x)
                put(x, y, one ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
    }
    out = rgb_to_frame(img);
}

}  // namespace steerwell::sim
