/*
 * Converts between whole files held in memory as byte vectors and the overlay's formats. Fonts go
 * from read_file through parse_psf and build_charlib, which draws each code with glyph_bmp;
 * pictures go through inspect_bmp into build_pack, and parse_pack finds them again as offsets into
 * the pack it was given. Either result leaves through write_file, as raw bytes or as the text from
 * c_array. The small get and put helpers check no bounds, so a caller has to test sizes first.
 * Malformed fonts and packs end in a ToolError, while inspect_bmp returns its finding as text.
 */
#include "overlay_formats.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace steerwell::tools {

namespace {

// Assembled byte by byte, low byte first, so the host's byte order and alignment do not matter.
// The caller must know that at + 1 lies inside b.
uint32_t get16(const Bytes &b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t get32(const Bytes &b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }
void put16(Bytes &b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
// put16 keeps only the low 16 bits of v, so the low half can be passed unmasked.
void put32(Bytes &b, size_t at, uint32_t v) { put16(b, at, v), put16(b, at + 2, v >> 16); }
void append32(Bytes &b, uint32_t v) {
    // The vector must grow first, because put32 only overwrites bytes that exist.
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

// One UTF-8 character at p (before end); advances p. Malformed bytes give U+FFFD.
char32_t next_utf8(const uint8_t *&p, const uint8_t *end) {
    // The lead byte tells how many continuation bytes follow, each adding six bits: E2 94 80 gives
    // 2, then 0x94, then 0x2500. The caller must ensure p != end.
    const uint8_t lead = *p++;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t c = more == 3 ? lead & 7 : more == 2 ? lead & 15 : more == 1 ? lead & 31 : lead;
    if (lead >= 0x80 && more == 0) return 0xFFFD;
    for (; more > 0; --more) {
        // The offending byte is not consumed. It starts the next read, so a 0xFF or 0xFE marker
        // after a cut-off character is still seen by read_unicode_table.
        if (p == end || (*p & 0xC0) != 0x80) return 0xFFFD;
        c = c << 6 | (*p++ & 0x3F);
    }
    return c;
}

}  // namespace

Bytes read_file(const std::filesystem::path &path) {
    // gzread passes a file that is not compressed through unchanged.
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) throw ToolError("cannot open " + path.string() + ": " + std::strerror(errno));
    Bytes out;
    uint8_t chunk[65536];
    // The inflated size is not known beforehand, so the data is collected chunk by chunk until
    // gzread returns 0.
    for (;;) {
        const int n = gzread(in, chunk, sizeof chunk);
        if (n < 0) {
            int code = 0;
            // The text belongs to the stream and is gone after gzclose, so it is copied first.
            const std::string why = gzerror(in, &code);
            gzclose(in);
            throw ToolError("cannot read " + path.string() + ": " + why);
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    gzclose(in);
    return out;
}

void write_file(const std::filesystem::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // Closing before the test flushes the buffer, so a failure of the last write is caught too. A
    // failed open also shows up here, since the stream is then already in a failed state.
    out.close();
    if (!out) throw ToolError("cannot write " + path.string());
}

namespace {

// Where a PSF file keeps its glyphs, from its header (version 1 or 2).
struct PsfLayout {
    bool psf2 = false;
    bool has_table = false;  // a Unicode table follows the glyphs
    unsigned width = 0, height = 0;
    // Glyph g starts at glyphs_at + g * glyph_bytes, counted from the start of the file.
    size_t glyph_count = 0, glyph_bytes = 0, glyphs_at = 0;
};

// Both branches only collect header values; the shared checks after them prove that every glyph
// lies inside the file. parse_psf relies on that and slices without further tests.
PsfLayout psf_layout(const Bytes &file) {
    PsfLayout l;
    if (file.size() >= 4 && file[0] == 0x36 && file[1] == 0x04) {
        const uint8_t mode = file[2];
        l.glyph_count = (mode & 0x01) ? 512 : 256;
        l.has_table = (mode & 0x06) != 0;
        l.width = 8;
        l.height = file[3];
        // Version 1 glyphs are 8 pixels wide, one byte per row, so the height is also the byte
        // count.
        l.glyph_bytes = l.height;
        l.glyphs_at = 4;
    } else if (file.size() >= 32 && get32(file, 0) == 0x864AB572u) {
        l.psf2 = true;
        const uint32_t header = get32(file, 8), flags = get32(file, 12);
        l.glyph_count = get32(file, 16);
        l.glyph_bytes = get32(file, 20);
        l.height = get32(file, 24);
        l.width = get32(file, 28);
        l.has_table = flags & 1;
        l.glyphs_at = header;
        // The fields read here reach up to byte 31, so a header under 32 bytes would overlap its
        // own glyphs. A longer one is accepted, and the glyphs start after it.
        if (header < 32 || header > file.size()) throw ToolError("PSF2 header size " + std::to_string(header) + " does not fit the file");
    } else {
        throw ToolError("not a PSF console font (no PSF1 or PSF2 magic)");
    }
    // This comes before the byte count check because the bound keeps width + 7 from wrapping.
    if (l.width == 0 || l.height == 0 || l.width > 256 || l.height > 256)
        throw ToolError("glyph size " + std::to_string(l.width) + " x " + std::to_string(l.height) + " is not usable");
    // Rows are padded to whole bytes: 6 x 12 needs 12 bytes, 12 x 24 needs 48.
    if (l.glyph_bytes != size_t(l.height) * ((l.width + 7) / 8))
        throw ToolError("glyph byte count " + std::to_string(l.glyph_bytes) + " does not match " + std::to_string(l.width) +
                        " x " + std::to_string(l.height));
    // The count is bounded before it is multiplied, which keeps the product at 65536 * 8192 or
    // less.
    if (l.glyph_count == 0 || l.glyph_count > 65536 || l.glyphs_at + l.glyph_count * l.glyph_bytes > file.size())
        throw ToolError("the font's " + std::to_string(l.glyph_count) + " glyphs do not fit the file");
    return l;
}

// The Unicode table from at: for each glyph, its characters (UTF-8 in PSF2, 16-bit in PSF1) up to
// the glyph's terminator. After a sequence start, entries name combinations, not single characters.
void read_unicode_table(const Bytes &file, const PsfLayout &l, ConsoleFont &font) {
    size_t at = l.glyphs_at + l.glyph_count * l.glyph_bytes;
    for (size_t g = 0; g < l.glyph_count; ++g) {
        bool sequence = false;
        if (l.psf2) {
            const uint8_t *p = file.data() + at, *end = file.data() + file.size();
            for (;;) {
                if (p == end) throw ToolError("the Unicode table ends inside glyph " + std::to_string(g));
                // 0xFF and 0xFE never occur in valid UTF-8, so they can serve as markers. They
                // must be tested before decoding.
                if (*p == 0xFF) {
                    ++p;
                    break;
                }
                if (*p == 0xFE) {
                    sequence = true;
                    ++p;
                    continue;
                }
                const char32_t c = next_utf8(p, end);
                // emplace keeps an existing entry, so the first glyph that lists a character wins.
                // Characters of a sequence are still decoded, to move p past them.
                if (!sequence) font.glyph_of.emplace(c, g);
            }
            at = size_t(p - file.data());
        } else {
            for (;;) {
                if (at + 2 > file.size()) throw ToolError("the Unicode table ends inside glyph " + std::to_string(g));
                const uint32_t c = get16(file, at);
                at += 2;
                if (c == 0xFFFF) break;
                if (c == 0xFFFE) {
                    sequence = true;
                    continue;
                }
                if (!sequence) font.glyph_of.emplace(c, g);
            }
        }
    }
}

}  // namespace

ConsoleFont parse_psf(const Bytes &file) {
    const PsfLayout l = psf_layout(file);
    ConsoleFont font;
    font.width = l.width;
    font.height = l.height;
    for (size_t g = 0; g < l.glyph_count; ++g) {
        const auto from = file.begin() + std::ptrdiff_t(l.glyphs_at + g * l.glyph_bytes);
        font.glyphs.emplace_back(from, from + std::ptrdiff_t(l.glyph_bytes));
    }
    // Without a table glyph_of stays empty, which glyph_for reads as "the character is the glyph
    // number".
    if (l.has_table) read_unicode_table(file, l, font);
    return font;
}

long glyph_for(const ConsoleFont &font, char32_t c) {
    // Once the table has an entry it alone decides: a character missing from it gives -1, even if
    // a glyph of that number exists.
    if (!font.glyph_of.empty()) {
        const auto it = font.glyph_of.find(c);
        return it == font.glyph_of.end() ? -1 : long(it->second);
    }
    return c < font.glyphs.size() ? long(c) : -1;
}

Bytes glyph_bmp(const ConsoleFont &font, size_t glyph) {
    const unsigned row_bytes = (font.width + 7) / 8;
    // BMP rows are padded to a multiple of four bytes: 1 becomes 4, 5 becomes 8. An 8 x 16 glyph
    // takes 54 + 8 + 64 = 126 bytes.
    const unsigned stride = (row_bytes + 3) & ~3u;
    const unsigned palette = 2 * 4;
    Bytes f(54 + palette + size_t(stride) * font.height, 0);
    f[0] = 'B', f[1] = 'M';
    put32(f, 2, uint32_t(f.size()));
    put32(f, 10, 54 + palette);
    put32(f, 14, 40);
    put32(f, 18, font.width);
    // A positive height means that the rows are stored bottom-up, which the copy loop below has to
    // follow.
    put32(f, 22, font.height);
    put16(f, 26, 1);
    put16(f, 28, 1);
    put32(f, 34, stride * font.height);
    put32(f, 38, 2834);
    put32(f, 42, 2834);
    put32(f, 46, 2);
    // Entry 0 black (ink), entry 1 white (background): a glyph looks right in any viewer, and in
    // text mode the overlay replaces both by the text colour and see-through.
    f[58] = f[59] = f[60] = 0xFF;
    const Bytes &rows = font.glyphs.at(glyph);
    for (unsigned y = 0; y < font.height; ++y) {
        uint8_t *out = f.data() + 54 + palette + size_t(stride) * (font.height - 1 - y);
        // A set bit is ink in the font but background in this palette, so 0x18 becomes 0xE7. The
        // bytes that pad the row stay 0.
        for (unsigned i = 0; i < row_bytes; ++i) out[i] = uint8_t(~rows[y * row_bytes + i]);
    }
    return f;
}

// The library is a count, one offset per code from the library's start, then the BMP files. For
// last = 0x7E that is 95 codes, with the first BMP at 4 + 4 * 95 = 384.
CharLib build_charlib(const ConsoleFont &font, uint32_t last) {
    if (last < kFirstCode || last > kLastCode)
        throw ToolError("the last code must lie in 0x20..0x7F");
    CharLib lib;
    const uint32_t count = last - kFirstCode + 1;
    const long question = glyph_for(font, U'?');
    lib.bytes.resize(4 + 4 * size_t(count));
    put32(lib.bytes, 0, count);
    std::map<Bytes, uint32_t> placed; // the same glyph file is stored once
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t code = kFirstCode + k;
        long g = glyph_for(font, code);
        if (g < 0) {
            if (question < 0) throw ToolError("the font has no glyph for code " + std::to_string(code) + " and no '?' to draw instead");
            g = question;
            lib.replaced.push_back(code);
        }
        Bytes bmp = glyph_bmp(font, size_t(g));
        // The key is the BMP's content, not the glyph number, so different glyphs with equal
        // pixels share one offset too.
        auto it = placed.find(bmp);
        if (it == placed.end()) {
            // The offset is the size before the insertion, so it must be taken before the bytes
            // are appended.
            it = placed.emplace(bmp, uint32_t(lib.bytes.size())).first;
            lib.bytes.insert(lib.bytes.end(), bmp.begin(), bmp.end());
        }
        put32(lib.bytes, 4 + 4 * size_t(k), it->second);
    }
    return lib;
}

// The first problem found ends the inspection. Width, height and bits are filled in before the
// format checks, so they are also set for a picture refused by those, but stay 0 if the size or
// "BM" test fails.
BmpInfo inspect_bmp(const Bytes &file) {
    BmpInfo info;
    if (file.size() < 54) {
        info.problem = "shorter than the 54 bytes of the two headers";
        return info;
    }
    if (file[0] != 'B' || file[1] != 'M') {
        info.problem = "not a BMP file (no \"BM\")";
        return info;
    }
    info.width = int32_t(get32(file, 18));
    info.height = int32_t(get32(file, 22));
    info.bits = get16(file, 28);
    const uint32_t compression = get32(file, 30), header = get32(file, 14), rows_at_file = get32(file, 10);
    if (info.bits != 1 && info.bits != 2 && info.bits != 4) {
        info.problem = std::to_string(info.bits) + " bits per pixel: the overlay draws 1, 2 or 4";
        return info;
    }
    if (header != 40) {
        info.problem = "info header of " + std::to_string(header) + " bytes: the overlay reads the 40-byte header";
        return info;
    }
    if (compression != 0) {
        info.problem = "compressed (method " + std::to_string(compression) + "): the overlay reads rows as uncompressed";
        return info;
    }
    // Negative sizes must be gone before the casts to uint64_t below, which would turn them into
    // huge values.
    if (info.width < 0) {
        info.problem = "negative width";
        return info;
    }
    if (info.height < 0) {
        info.problem = "rows stored top-down (negative height): the overlay draws nothing";
        return info;
    }
    // Bits are rounded up to bytes, then to a multiple of four: 10 pixels of 4 bits give 5, then
    // 8. At 1 bit, 640 pixels just reach the limit of 80.
    const uint64_t stride = ((uint64_t(info.width) * info.bits + 7) / 8 + 3) & ~uint64_t(3);
    if (stride > kRowMax) {
        info.problem = "rows of " + std::to_string(stride) + " bytes: the overlay reads at most 80";
        return info;
    }
    // 62 for 1 bit, 70 for 2 and 118 for 4.
    const uint64_t rows_at = 54 + 4 * (uint64_t(1) << info.bits);
    if (rows_at_file != rows_at) {
        info.problem = "pixel rows at offset " + std::to_string(rows_at_file) + ": the overlay takes them from " +
                       std::to_string(rows_at) + ", right after a full palette";
        return info;
    }
    if (rows_at + stride * uint64_t(info.height) > file.size()) info.problem = "the pixel rows run past the end of the file";
    return info;
}

Bytes build_pack(const std::vector<Bytes> &files) {
    if (files.empty()) throw ToolError("a pack holds at least one file");
    if (files.size() > kPackMaxEntries) throw ToolError("a pack holds at most 256 files, not " + std::to_string(files.size()));
    // Magic, count and one extra offset make 12 bytes, each file adds a 4-byte offset, and the
    // trailer takes the last 4. The sum is 64-bit, so it cannot wrap before the limit is tested,
    // and the 32-bit casts below then lose nothing.
    uint64_t total = 12 + 4 * uint64_t(files.size()) + 4;
    for (const auto &f : files) total += f.size();
    if (total > kPackSize)
        throw ToolError("the pack would be " + std::to_string(total) + " bytes: at most 49152 fit the pack buffer");
    Bytes pack{'B', 'M', 'P', 'S'};
    append32(pack, uint32_t(files.size()));
    uint32_t offset = 12 + 4 * uint32_t(files.size());
    append32(pack, offset);
    // Each value written is the end of one file and the start of the next, so n files have n + 1
    // offsets and sizes need no field. Files of 10 and 20 bytes give 20, 30, 50 and a pack of 54
    // bytes.
    for (const auto &f : files) append32(pack, offset += uint32_t(f.size()));
    for (const auto &f : files) pack.insert(pack.end(), f.begin(), f.end());
    pack.insert(pack.end(), {'E', 'N', 'D', 'S'});
    return pack;
}

std::vector<PackEntry> parse_pack(const Bytes &pack) {
    if (pack.size() < 16 || std::memcmp(pack.data(), "BMPS", 4) != 0) throw ToolError("not a bitmap pack (no \"BMPS\")");
    const uint32_t n = get32(pack, 4);
    if (n == 0 || n > kPackMaxEntries) throw ToolError("entry count " + std::to_string(n) + " is not 1..256");
    if (12 + 4 * size_t(n) > pack.size()) throw ToolError("the offset table runs past the end");
    std::vector<uint32_t> offsets(n + 1);
    for (uint32_t k = 0; k <= n; ++k) offsets[k] = get32(pack, 8 + 4 * size_t(k));
    if (offsets[0] != 12 + 4 * n) throw ToolError("the first entry does not start right after the offset table");
    std::vector<PackEntry> entries;
    for (uint32_t k = 0; k < n; ++k) {
        // Offsets may repeat, which is an empty file, but not fall, or the subtraction below would
        // wrap.
        if (offsets[k + 1] < offsets[k]) throw ToolError("entry " + std::to_string(k) + " ends before it starts");
        entries.push_back({offsets[k], offsets[k + 1] - offsets[k]});
    }
    // As the offsets never fall, the last one lying inside the pack proves it for every entry. The
    // sum is 64-bit so that an offset near the 32-bit limit cannot wrap past the test.
    if (uint64_t(offsets[n]) + 4 > pack.size() || std::memcmp(pack.data() + offsets[n], "ENDS", 4) != 0)
        throw ToolError("no \"ENDS\" trailer where the offset table says the entries end");
    return entries;
}

// The name is pasted in as it stands, so the caller must have checked that it is an identifier;
// the tools do so with kCIdentifier.
std::string c_array(const Bytes &bytes, const std::string &name) {
    // Declared extern first, so that the definitions have external linkage in C++ too.
    std::string out = "#ifdef __cplusplus\nextern \"C\" {\n#endif\nextern const unsigned char " + name +
                      "[];\nextern const unsigned int " + name + "_size;\n\nconst unsigned char " + name + "[] = {";
    char hex[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += i % 12 == 0 ? "\n    " : " ";
        std::snprintf(hex, sizeof hex, "0x%02X,", bytes[i]);
        out += hex;
    }
    out += "\n};\nconst unsigned int " + name + "_size = " + std::to_string(bytes.size()) +
           ";\n#ifdef __cplusplus\n}\n#endif\n";
    return out;
}

}  // namespace steerwell::tools
