// The camera model: its schedule in virtual time, the moving test scene, pictures from PNG files
// (made by PIL, checked against BT.601 studio-range values worked out by hand), and frames saved
// as PNG (read back by PIL).
#include <gtest/gtest.h>

#include <sstream>

#include "camera.h"
#include "model_files.h"
#include "yuv_picture.h"

using steerwell::sim::Camera;
using steerwell::sim::Frame;
using steerwell::sim::PictureError;
namespace fs = std::filesystem;
namespace mf = model_files;

namespace {

constexpr uint64_t kSecond = 1'000'000'000;

uint8_t luma(const Frame &f, unsigned x, unsigned y) { return f[y * 320 + (x / 2) * 4 + (x & 1) * 2]; }

std::array<uint8_t, 4> pair_at(const Frame &f, unsigned x, unsigned y) {
    const uint8_t *p = &f[y * 320 + (x / 2) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The frame number shown in the test scene's bottom strip.
unsigned strip_number(const Frame &f) {
    unsigned n = 0;
    for (unsigned bit = 0; bit < 16; ++bit) {
        const uint8_t y = luma(f, bit * 10 + 5, 112);
        EXPECT_TRUE(y == 235 || y == 16) << "strip block " << bit << " luma " << int(y);
        n = n << 1 | (y == 235);
    }
    return n;
}

// Left edge of the grey square (luma 126, a value no bar has) in row 50; -1 if absent.
int square_left(const Frame &f) {
    for (unsigned x = 0; x < 160; ++x)
        if (luma(f, x, 50) == 126) return int(x);
    return -1;
}

// Makes a 160 x 120 PNG with PIL: mode, background, then the first row's pixels from x = 0.
void make_png(const fs::path &file, const std::string &mode, const std::string &background,
              const std::string &first_row = "[]", unsigned w = 160, unsigned h = 120) {
    mf::py("import sys\n"
           "from PIL import Image\n"
           "img = Image.new(sys.argv[2], (int(sys.argv[5]), int(sys.argv[6])), eval(sys.argv[3]))\n"
           "for x, c in enumerate(eval(sys.argv[4])): img.putpixel((x, 0), c)\n"
           "img.save(sys.argv[1])\n",
           {file.string(), mode, background, first_row, std::to_string(w), std::to_string(h)});
}

}  // namespace

TEST(Camera, FramesFallDueOnAScheduleThatDoesNotDrift) {
    Camera cam;
    EXPECT_EQ(cam.rate(), 15u);
    EXPECT_FALSE(cam.frame_due(0));
    EXPECT_EQ(cam.next_due_ns(), 66'666'666u);
    EXPECT_FALSE(cam.frame_due(66'666'665));
    EXPECT_TRUE(cam.frame_due(66'666'666));
    // One frame per period when taken on time: 15 in the first second, the 15th at exactly 1 s.
    uint64_t t = 0;
    for (int i = 0; i < 15; ++i) {
        t = cam.next_due_ns();
        cam.next_frame(t);
    }
    EXPECT_EQ(t, kSecond);
    EXPECT_EQ(cam.frame_count(), 15u);
    EXPECT_EQ(cam.frames_skipped(), 0u);
    // 30 per second from 1 s on: the next frame 1/30 s after the last frame time.
    cam.set_rate(30, kSecond);
    EXPECT_EQ(cam.next_due_ns(), kSecond + 33'333'333u);
    for (int i = 0; i < 30; ++i) cam.next_frame(cam.next_due_ns());
    EXPECT_EQ(cam.last_frame_number(), 45u);
    EXPECT_EQ(cam.next_due_ns(), 2 * kSecond + 33'333'333u);
}

TEST(Camera, ALateTakerGetsTheLatestFrameAndTheMissedOnesCount) {
    Camera cam;
    const Frame &f = cam.next_frame(kSecond + 1);
    EXPECT_EQ(cam.last_frame_number(), 15u);
    EXPECT_EQ(strip_number(f), 15u);
    EXPECT_EQ(cam.frames_skipped(), 14u);
    EXPECT_EQ(cam.frame_count(), 1u);
    // A rate change in the middle keeps the frames already due.
    cam.set_rate(10, kSecond + 200'000'000);  // frames 16, 17 and 18 are due by then
    EXPECT_TRUE(cam.frame_due(kSecond + 200'000'000));
    cam.next_frame(kSecond + 200'000'000);
    EXPECT_EQ(cam.last_frame_number(), 18u);
    EXPECT_EQ(cam.next_due_ns(), kSecond + 200'000'000 + 100'000'000);
}

TEST(Camera, RefusesRatesItCannotKeep) {
    Camera cam;
    EXPECT_THROW(cam.set_rate(0), std::invalid_argument);
    EXPECT_THROW(cam.set_rate(Camera::kMaxRate + 1), std::invalid_argument);
    EXPECT_EQ(cam.rate(), 15u);
}

TEST(Camera, TestSceneMovesAndCarriesItsFrameNumber) {
    Camera cam;
    std::vector<Frame> frames;
    for (int i = 0; i < 72; ++i) frames.push_back(cam.next_frame(cam.next_due_ns()));
    for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_NE(frames[i], frames[i + 1]) << "frame " << i + 1;
    // The square goes 4 columns a frame to the right edge and back: at frame n its left edge is
    // 4n up to 140, then falls again.
    const struct {
        unsigned n;
        int left;
    } where[] = {{1, 4}, {2, 8}, {35, 140}, {36, 136}, {69, 4}, {70, 0}, {71, 4}};
    for (const auto &w : where) {
        EXPECT_EQ(square_left(frames[w.n - 1]), w.left) << "frame " << w.n;
        EXPECT_EQ(strip_number(frames[w.n - 1]), w.n);
    }
    // The bars, row 0, as BT.601 studio range gives them: white, yellow, cyan, green, magenta,
    // red, blue, black.
    const std::array<uint8_t, 4> bars[8] = {{235, 128, 235, 128}, {210, 16, 210, 146}, {169, 166, 169, 16},
                                            {144, 54, 144, 34},   {107, 202, 107, 222}, {82, 90, 82, 240},
                                            {41, 240, 41, 110},   {16, 128, 16, 128}};
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(pair_at(frames[0], b * 20 + 10, 0), bars[b]) << "bar " << b;
}

TEST(Camera, PngPicturesAreConvertedWithStudioRangeBt601) {
    const fs::path dir = mf::scratch();
    // Each case: a PNG made by PIL and the pairs expected in its first row.
    const struct {
        const char *mode;
        const char *background;
        const char *first_row;
        std::vector<std::array<uint8_t, 4>> pairs;
    } cases[] = {
        {"RGB", "(0, 0, 0)",
         "[(255,0,0),(255,0,0), (0,255,0),(0,255,0), (0,0,255),(0,0,255), (255,255,255),(0,0,0), (255,0,0),(0,0,255)]",
         {{82, 90, 82, 240}, {144, 54, 144, 34}, {41, 240, 41, 110}, {235, 128, 16, 128}, {82, 165, 41, 175}}},
        {"L", "128", "[]", {{126, 128, 126, 128}}},
        {"RGBA", "(255, 0, 0, 0)", "[(255,0,0,255),(255,0,0,255)]", {{82, 90, 82, 240}, {16, 128, 16, 128}}},
        {"I;16", "65535", "[0, 0]", {{16, 128, 16, 128}, {235, 128, 235, 128}}},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path folder = dir / std::to_string(i++);
        fs::create_directories(folder);
        make_png(folder / "picture.png", c.mode, c.background, c.first_row);
        Camera cam;
        cam.use_pictures(folder);
        ASSERT_EQ(cam.picture_count(), 1u);
        const Frame &f = cam.next_frame(cam.next_due_ns());
        for (size_t k = 0; k < c.pairs.size(); ++k) EXPECT_EQ(pair_at(f, unsigned(k) * 2, 0), c.pairs[k]) << "pair " << k;
    }
}

TEST(Camera, PicturesFollowInNameOrderAndLoop) {
    const fs::path dir = mf::scratch();
    make_png(dir / "b.png", "RGB", "(0, 0, 255)");
    make_png(dir / "a.PNG", "RGB", "(255, 0, 0)");
    std::ofstream(dir / "notes.txt") << "not a picture";
    Camera cam;
    cam.use_pictures(dir);
    ASSERT_EQ(cam.picture_count(), 2u);
    const uint8_t expect_y[] = {82, 41, 82, 41};  // red, blue, red, blue
    for (uint8_t y : expect_y) EXPECT_EQ(luma(cam.next_frame(cam.next_due_ns()), 80, 60), y);
    // Frames follow the clock: taking frame 8 directly shows picture (8 - 1) mod 2 = b.
    EXPECT_EQ(luma(cam.next_frame(8 * kSecond / 15 + 1), 0, 0), 41);
}

TEST(Camera, BadPictureFoldersAreRefusedAndLeaveTheSourceAlone) {
    const fs::path dir = mf::scratch();
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "small");
    make_png(dir / "small" / "tiny.png", "RGB", "(1, 2, 3)", "[]", 80, 60);
    fs::create_directories(dir / "fake");
    std::ofstream(dir / "fake" / "x.png") << "GIF89a, not a PNG";
    const struct {
        fs::path folder;
        const char *says;
    } cases[] = {{dir / "missing", "missing"}, {dir / "empty", "no PNG"}, {dir / "small", "tiny.png"},
                 {dir / "small", "80 x 60"},   {dir / "fake", "x.png"}};
    for (const auto &c : cases) {
        Camera cam;
        try {
            cam.use_pictures(c.folder);
            ADD_FAILURE() << c.folder << " was taken";
        } catch (const PictureError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_EQ(cam.picture_count(), 0u);
        EXPECT_EQ(strip_number(cam.next_frame(cam.next_due_ns())), 1u);  // still the test scene
    }
}

TEST(YuvPicture, SavedFrameReadsBackWithTheOverlaysDerivedColours) {
    const fs::path file = mf::scratch() / "frame.png";
    Frame f{};
    const std::array<uint8_t, 4> pairs[] = {
        {235, 128, 235, 128}, {16, 128, 16, 128}, {82, 90, 82, 240}, {100, 128, 200, 128}};
    for (size_t k = 0; k < f.size() / 4; ++k) std::copy_n(pairs[k % 4].begin(), 4, &f[k * 4]);
    steerwell::sim::save_frame_png(file, f.data());
    const std::string out = mf::py("import sys\nfrom PIL import Image\n"
                                   "img = Image.open(sys.argv[1])\n"
                                   "print(img.size, img.mode, [img.getpixel((x, 0)) for x in range(8)],"
                                   " img.getpixel((159, 119)))\n",
                                   {file.string()});
    // Pixel 159 of row 119 is the right pixel of pair 9599: 9599 mod 4 = 3.
    EXPECT_EQ(out,
              "(160, 120) RGB [(255, 255, 255), (255, 255, 255), (0, 0, 0), (0, 0, 0), (255, 1, 0), (255, 1, 0), "
              "(98, 98, 98), (214, 214, 214)] (214, 214, 214)\n");
}

TEST(YuvPicture, TestSceneSurvivesTheTripToPngAndBack) {
    const fs::path file = mf::scratch() / "scene.png";
    Frame f{};
    Camera::draw_test_scene(1, f);
    steerwell::sim::save_frame_png(file, f.data());
    const auto back = steerwell::sim::read_png(file);
    // Fixed-point rounding both ways: each byte within 2 of the original, the moving square too.
    const Frame again = steerwell::sim::rgb_to_frame(back);
    int worst = 0;
    for (size_t i = 0; i < f.size(); ++i) worst = std::max(worst, std::abs(int(again[i]) - int(f[i])));
    EXPECT_LE(worst, 2);
    EXPECT_THROW(steerwell::sim::write_png(mf::scratch() / "no" / "such" / "dir.png", back), PictureError);
}
