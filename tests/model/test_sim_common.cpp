// The simulator's shared helpers: hex words, thousands, numbers, RIFF chunks, PNG files.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model_files.h"
#include "png_file.h"
#include "riff.h"
#include "text_format.h"

namespace mf = model_files;
using namespace steerwell::sim;

TEST(TextFormat, HexWordsHaveEightUpperCaseDigits) {
    EXPECT_EQ(hex32(0), "0x00000000");
    EXPECT_EQ(hex32(0x2045F0), "0x002045F0");
    EXPECT_EQ(hex32(0xDEADBEEF), "0xDEADBEEF");
}

// 999 and 1,000 lie on either side of the first comma. The largest 64-bit value has 20 digits, so
// its leading group is two digits long.
TEST(TextFormat, ThousandsAreGroupedInThrees) {
    const struct {
        uint64_t value;
        const char *text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"},
                 {std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615"}};
    for (const auto &c : cases) EXPECT_EQ(thousands(c.value), c.text) << c.value;
}

// The whole text must be digits: a sign, a space on either side, an exponent or a bare 0x gives no
// value, which stays distinct from a parsed 0. A number too large for 64 bits is refused, not
// wrapped round.
TEST(TextFormat, NumbersAreDecimalOrHexAndNothingElse) {
    const struct {
        const char *text;
        std::optional<uint64_t> value;
    } cases[] = {
        {"0", 0}, {"42", 42}, {"010", 10},  // a leading 0 is not octal
        {"0x1F", 0x1F}, {"0X1f", 0x1F}, {"0xFFFFFFFFFFFFFFFF", std::numeric_limits<uint64_t>::max()},
        {"", std::nullopt}, {"0x", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1e3", std::nullopt}, {"0x1G", std::nullopt},
        {"18446744073709551616", std::nullopt},  // one past 64 bits
    };
    for (const auto &c : cases) EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
}

namespace {

using Bytes = std::vector<uint8_t>;

// Lowest byte first, the order RIFF uses for its sizes.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// "RIFF", a size, the form, then the given raw bytes.
Bytes riff(const char *form, const Bytes &rest) {
    Bytes b = {'R', 'I', 'F', 'F'};
    // The size counts the form's four letters and what follows, but not the eight bytes of "RIFF"
    // and the size itself: a file without chunks says 4.
    put32(b, uint32_t(rest.size() + 4));
    b.insert(b.end(), form, form + 4);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// The declared size is given apart from the body, so a case can claim more than it holds. The id
// must have four characters, hence the space in "fmt ". An odd body gets a zero byte after it that
// the declared size does not count; pad = false leaves it out.
Bytes chunk(const char *id, uint32_t declared, const Bytes &body, bool pad = true) {
    Bytes b(id, id + 4);
    put32(b, declared);
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2) b.push_back(0);
    return b;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a walk reports of one chunk, held by value so that whole lists can be compared: size is
// what the header declares, body is how many bytes were really there.
struct Seen {
    std::string id;
    uint32_t size;
    size_t body;
    bool whole;
    bool operator==(const Seen &) const = default;
};

std::vector<Seen> walk(const Bytes &file) {
    std::vector<Seen> out;
    for (const RiffChunk &c : riff_chunks(file, "WAVE"))
        out.push_back({std::string(c.id), c.size, c.body.size(), c.whole});
    return out;
}

}  // namespace

// Input that is not RIFF, or has another form, gives an empty list and not an error. A chunk
// declaring 100 bytes with 3 left is still reported, with a body of 3 and whole false. A missing
// pad byte leaves a chunk whole, since its 3 declared bytes are all there. Three stray bytes are
// too few for a chunk header, so the walk ends and keeps the chunks before them.
TEST(Riff, ChunksAreWalkedWithoutReadingPastTheEnd) {
    const Bytes three = {1, 2, 3};
    const struct {
        const char *name;
        Bytes file;
        std::vector<Seen> chunks;
    } cases[] = {
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, {}},
        {"another form", riff("AVI ", chunk("data", 3, three)), {}},
        {"no chunks", riff("WAVE", {}), {}},
        {"two whole chunks", riff("WAVE", chunk("fmt ", 3, three) + chunk("data", 2, {7, 8})),
         {{"fmt ", 3, 3, true}, {"data", 2, 2, true}}},
        {"odd chunk padded", riff("WAVE", chunk("LIST", 1, {9}) + chunk("data", 0, {})),
         {{"LIST", 1, 1, true}, {"data", 0, 0, true}}},
        {"size past the end", riff("WAVE", chunk("data", 100, three, false)), {{"data", 100, 3, false}}},
        {"odd last chunk without its pad byte", riff("WAVE", chunk("data", 3, three, false)), {{"data", 3, 3, true}}},
        {"header cut short", riff("WAVE", chunk("fmt ", 2, {1, 2}) + Bytes{'d', 'a', 't'}), {{"fmt ", 2, 2, true}}},
    };
    for (const auto &c : cases) EXPECT_EQ(walk(c.file), c.chunks) << c.name;
}

// A 2 x 1 RGBA picture made by hand (Python's zlib): an opaque red pixel and a transparent blue one.
const Bytes kRedAndClearBlue = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF4, 0x22, 0x7F, 0x8A, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x46, 0x00, 0x0E, 0xFA, 0x02, 0xFE,
    0xF5, 0x1E, 0x4C, 0xA9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

TEST(PngFile, ReadsInTheLayoutAskedForTransparencyOverBlack) {
    const auto file = mf::scratch() / "two.png";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(kRedAndClearBlue.data()),
                                                std::streamsize(kRedAndClearBlue.size()));
    std::string why;
    // The 16 is the longest side accepted, in pixels. Rgba keeps the colour of the transparent
    // pixel: blue with alpha 0 comes back as 0, 0, 255, 0.
    const auto rgba = read_png_pixels(file, PixelLayout::Rgba, 16, why);
    ASSERT_TRUE(rgba) << why;
    EXPECT_EQ(rgba->width, 2u);
    EXPECT_EQ(rgba->height, 1u);
    EXPECT_EQ(rgba->bytes, (Bytes{255, 0, 0, 255, 0, 0, 255, 0}));
    // Without an alpha channel the pixel is laid over black: blue at alpha 0 leaves 0, 0, 0.
    const auto rgb = read_png_pixels(file, PixelLayout::Rgb, 16, why);
    ASSERT_TRUE(rgb) << why;
    EXPECT_EQ(rgb->bytes, (Bytes{255, 0, 0, 0, 0, 0}));

    // The same file with a limit of 1: its width of 2 is too much, and the message names both the
    // size and the allowed range.
    EXPECT_FALSE(read_png_pixels(file, PixelLayout::Rgb, 1, why));
    EXPECT_EQ(why, "picture of 2 x 1 pixels is outside 1..1 a side");
    EXPECT_FALSE(read_png_pixels(file.parent_path() / "missing.png", PixelLayout::Rgb, 16, why));
    EXPECT_FALSE(why.empty());
}

TEST(PngFile, WrittenPicturesReadBackInAnotherReader) {
    const auto dir = mf::scratch();
    std::string why;
    // The second pixel has alpha 0 but a colour of its own, which must reach the file unchanged.
    const PngPixels rgba{2, 1, PixelLayout::Rgba, {10, 20, 30, 255, 40, 50, 60, 0}};
    ASSERT_TRUE(write_png_pixels(dir / "rgba.png", rgba, why)) << why;
    // One column by two rows, so width and height taken in the wrong order would show in the size
    // PIL prints.
    const PngPixels rgb{1, 2, PixelLayout::Rgb, {1, 2, 3, 4, 5, 6}};
    ASSERT_TRUE(write_png_pixels(dir / "rgb.png", rgb, why)) << why;
    const std::string seen = mf::py("import sys\nfrom PIL import Image\n"
                                    "for f in sys.argv[1:]:\n"
                                    "    i = Image.open(f)\n"
                                    "    print(i.mode, i.size, list(i.getdata()))\n",
                                    {(dir / "rgba.png").string(), (dir / "rgb.png").string()});
    EXPECT_EQ(seen, "RGBA (2, 1) [(10, 20, 30, 255), (40, 50, 60, 0)]\nRGB (1, 2) [(1, 2, 3), (4, 5, 6)]\n");

    // 2 x 2 pixels of three bytes need 12 bytes and only 3 are given, so the write is refused.
    EXPECT_FALSE(write_png_pixels(dir / "short.png", {2, 2, PixelLayout::Rgb, {1, 2, 3}}, why));
    EXPECT_EQ(why, "no picture to write");
    // The picture is good here, but its folder does not exist and the writer does not make it.
    EXPECT_FALSE(write_png_pixels(dir / "no" / "such" / "dir.png", rgb, why));
    EXPECT_FALSE(why.empty());
}
