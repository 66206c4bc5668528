// The tools' format code: real console fonts in, character libraries and packs out, held against
// the runtime that reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "overlay_formats.h"
#include "vexla.h"

using namespace steerwell::tools;

namespace {

// One font of each PSF version, both gzip-compressed, so read_file's inflating is exercised too.
// The tests need these fonts installed.
const char *kPsf1 = "/usr/share/consolefonts/Lat15-Fixed16.psf.gz";
const char *kPsf2 = "/usr/share/consolefonts/Lat15-Terminus12x6.psf.gz";

// The top byte is widened before the shift, because as an int it could reach the sign bit.
uint32_t word_at(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

TEST(Fonts, BothPsfVersionsAreReadWithTheirUnicodeTables) {
    const struct {
        const char *path;
        unsigned width, height;
    } fonts[] = {{kPsf1, 8, 16}, {kPsf2, 6, 12}};
    for (const auto &f : fonts) {
        const ConsoleFont font = parse_psf(read_file(f.path));
        EXPECT_EQ(font.width, f.width) << f.path;
        EXPECT_EQ(font.height, f.height) << f.path;
        EXPECT_EQ(font.glyphs.size(), 256u);
        // With a filled table glyph_for cannot fall back to glyph numbers, so the loop below
        // really tests the table.
        EXPECT_FALSE(font.glyph_of.empty());
        for (char32_t c = 0x20; c < 0x7F; ++c) EXPECT_GE(glyph_for(font, c), 0) << f.path << " " << int(c);
        // A space is blank, an 'M' is not.
        const Bytes &space = font.glyphs[size_t(glyph_for(font, U' '))];
        // Without the 'M', a reader that returned only zero bytes would pass the test for the
        // space.
        const Bytes &m = font.glyphs[size_t(glyph_for(font, U'M'))];
        EXPECT_TRUE(std::all_of(space.begin(), space.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_FALSE(std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(Fonts, BrokenFontsAreRefusedWithAReason) {
    // This font has 256 glyphs of 16 bytes after a 4-byte header, so the glyphs end at 4100. A cut
    // at 1000 falls inside them, one at 4110 inside the Unicode table, and byte 3 is the height.
    const Bytes good = read_file(kPsf1);
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"no magic", Bytes(100, 0x41)},
        {"cut inside the glyphs", Bytes(good.begin(), good.begin() + 1000)},
        {"cut inside the Unicode table", Bytes(good.begin(), good.begin() + 4 + 256 * 16 + 10)},
        {"zero height", [&] { Bytes b = good; b[3] = 0; return b; }()},
    };
    for (const auto &c : cases) EXPECT_THROW(parse_psf(c.bytes), ToolError) << c.what;
}

// The runtime draws each glyph of a library made from a real font exactly as the font has it.
TEST(CharLibs, TheRuntimeDrawsEveryGlyphAsTheFontHasIt) {
    for (const char *path : {kPsf1, kPsf2}) {
        const ConsoleFont font = parse_psf(read_file(path));
        const CharLib lib = build_charlib(font);
        EXPECT_TRUE(lib.replaced.empty()) << path;
        // 0x20 to 0x7E is 95 codes.
        ASSERT_EQ(word_at(lib.bytes, 0), 95u);
        for (uint32_t code = 0x21; code <= 0x7E; ++code) {
            // The entry for code c is at 4 + 4 * (c - 0x20), so 0x21 is read from byte 8. Its
            // value counts from the library's start.
            const uint32_t at = word_at(lib.bytes, 4 + 4 * (code - 0x20));
            // The fill differs from ink, which is 0x0000, so a pixel that was left alone can be
            // told from a drawn one.
            for (auto &p : Rgb_Buf[0]) p = 0x1234;
            Osd_Flag = 0;
            const TAG_COLOR white = {255, 255, 255, 0}; // the background entry: see-through
            const int drawn = PXR_Osd_Draw_Bitmap_Bounded(reinterpret_cast<const char *>(lib.bytes.data()) + at,
                                                          uint32_t(lib.bytes.size() - at), 0, 0, &white);
            ASSERT_EQ(drawn, int(font.width)) << path << " " << code;
            const Bytes &rows = font.glyphs[size_t(glyph_for(font, code))];
            const unsigned row_bytes = (font.width + 7) / 8;
            for (unsigned y = 0; y < font.height; ++y)
                for (unsigned x = 0; x < font.width; ++x) {
                    // The leftmost pixel is the highest bit: x = 0 reads bit 7, and x = 5, the
                    // last of a 6-pixel row, reads bit 2.
                    const bool ink = (rows[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
                    ASSERT_EQ(Rgb_Buf[0][y * OSD_WIDTH + x], ink ? 0x0000 : 0x1234) << path << " " << code << " " << x << "," << y;
                }
        }
    }
}

TEST(CharLibs, CodesWithoutAGlyphAreDrawnWithTheFontsQuestionMark) {
    ConsoleFont font = parse_psf(read_file(kPsf1));
    // Only the table entry goes; the glyph itself stays in font.glyphs. As the table still has
    // entries, glyph_for gives -1 and not glyph 126.
    font.glyph_of.erase(U'~');
    const CharLib lib = build_charlib(font);
    EXPECT_EQ(lib.replaced, (std::vector<uint32_t>{'~'}));
    EXPECT_EQ(word_at(lib.bytes, 4 + 4 * ('~' - 0x20)), word_at(lib.bytes, 4 + 4 * ('?' - 0x20))) << "stored once";
    font.glyph_of.erase(U'?');
    // Now the loop already stops at '?' itself, which comes before '~' and has no glyph to stand
    // in for it.
    EXPECT_THROW(build_charlib(font), ToolError);
    // 0x5A - 0x20 + 1 = 59.
    EXPECT_EQ(word_at(build_charlib(parse_psf(read_file(kPsf1)), 0x5A).bytes, 0), 59u);
    EXPECT_THROW(build_charlib(font, 0x80), ToolError);
}

// The tools' pack and the runtime's, for the same files, are the same bytes.
TEST(Packs, TheToolBuildsThePackTheRuntimeBuilds) {
    std::vector<Bytes> files;
    // The 1-byte file puts the next offset off a 4-byte boundary and the 0 makes two offsets
    // equal. The table reads 32, 164, 264, 265, 265, 4265.
    for (size_t n : {132, 100, 1, 0, 4000}) {
        Bytes f(n);
        // The bytes depend on both size and position, so swapped or shifted files would not
        // compare equal.
        for (size_t i = 0; i < n; ++i) f[i] = uint8_t(n + i * 13);
        files.push_back(f);
    }
    const Bytes pack = build_pack(files);
    std::vector<TAG_OSD_PACKED_FILES> registry;
    for (auto &f : files) registry.push_back({f.data(), unsigned(f.size())});
    static uint8_t runtime[OSD_PACK_SIZE];
    ASSERT_EQ(PXR_Pack_Build(runtime, registry.data(), uint32_t(registry.size())), PXR_PACK_DONE);
    // The length compared is the tool's whole pack, including the table and the trailer.
    EXPECT_EQ(0, std::memcmp(pack.data(), runtime, pack.size()));
    const auto entries = parse_pack(pack);
    ASSERT_EQ(entries.size(), files.size());
    for (size_t k = 0; k < files.size(); ++k) {
        EXPECT_EQ(entries[k].size, files[k].size());
        // data() of an empty vector may be null, which memcmp must not be given even for length 0.
        if (!files[k].empty()) {
            EXPECT_EQ(0, std::memcmp(pack.data() + entries[k].offset, files[k].data(), files[k].size()));
        }
    }
}

TEST(Packs, LimitsAndMalformedPacksAreReported) {
    EXPECT_THROW(build_pack({}), ToolError);
    // 257 files of one byte are far below the size limit, so only the count can refuse them.
    EXPECT_THROW(build_pack(std::vector<Bytes>(257, Bytes(1))), ToolError);
    // One file costs 12 + 4 + 4 = 20 bytes besides its content, so this pack fills the buffer
    // exactly and the next has one byte too many.
    EXPECT_NO_THROW(build_pack({Bytes(kPackSize - 20)}));
    EXPECT_THROW(build_pack({Bytes(kPackSize - 19)}), ToolError);
    // The offsets 20, 30 and 50 stand at bytes 8, 12 and 16, and the trailer takes 50 to 53. The
    // cases below break, in turn, the magic, the count, the first offset, the last offset (0 is
    // below 30) and the trailer.
    const Bytes good = build_pack({Bytes(10), Bytes(20)});
    auto broken = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    EXPECT_NO_THROW(parse_pack(good));
    EXPECT_THROW(parse_pack(broken(0, 'X')), ToolError);
    EXPECT_THROW(parse_pack(broken(4, 0)), ToolError);
    EXPECT_THROW(parse_pack(broken(8, 0)), ToolError);
    EXPECT_THROW(parse_pack(broken(16, 0)), ToolError);
    EXPECT_THROW(parse_pack(broken(good.size() - 1, 'X')), ToolError);
    // One byte short, the trailer no longer fits: 50 + 4 > 53.
    EXPECT_THROW(parse_pack(Bytes(good.begin(), good.end() - 1)), ToolError);
}

TEST(Bmps, InspectionSaysWhatTheOverlayCannotDraw) {
    // 62 bytes of headers and two-colour palette, then two rows of 8 pixels, each padded to 4
    // bytes.
    Bytes good(62 + 8, 0);
    good[0] = 'B', good[1] = 'M', good[10] = 62, good[14] = 40, good[18] = 8, good[22] = 2, good[28] = 1;
    EXPECT_EQ(inspect_bmp(good).problem, "");
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // Bytes 21 and 25 are the top bytes of width and height, so 0x80 makes them negative. A width
    // of 200 needs rows of 28 bytes, 56 in all, where the file has 8.
    for (const Bytes &bad : {with(0, 'X'), with(28, 8), with(30, 1), with(21, 0x80), with(25, 0x80), with(10, 54),
                             with(14, 12), with(18, 200), Bytes(good.begin(), good.end() - 1), Bytes(20, 0)})
        EXPECT_NE(inspect_bmp(bad).problem, "");
}

}  // namespace
