// mkcharlib: turns a console font (PSF) into a character library for the overlay's text.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli_exit.h"
#include "overlay_formats.h"

using namespace steerwell::tools;

// The library is complete in memory before OUTPUT is opened, so a font that is refused leaves an
// existing output file as it was.
int main(int argc, char **argv) {
    CLI::App app{"Turns a console font (PSF version 1 or 2, plain or gzip-compressed) into a character library\n"
                 "for the overlay's text: one 1-bit BMP glyph for each character code from 0x20 on.\n"
                 "Fonts: /usr/share/consolefonts/*.psf.gz (Debian's console-setup-linux); an 8 x 16 font such\n"
                 "as Lat15-Fixed16 suits the 16-pixel lines of the overlay.",
                 "mkcharlib"};
    std::string font_path, output;
    uint32_t last = 0x7E;
    std::string array_name;
    bool quiet = false;
    app.add_option("FONT", font_path, "the console font")->required()->check(CLI::ExistingFile);
    app.add_option("OUTPUT", output, "the character library to write")->required();
    // The range is also checked in build_charlib, but a value refused here counts as a usage error
    // with status 2 instead of 1.
    app.add_option("--last", last,
                   "last character code in the library, 0x20..0x7F (default 0x7E); codes past it are drawn as '?'")
        ->check(CLI::Range(0x20u, 0x7Fu));
    app.add_option("--c-array", array_name,
                   "write C source that defines the library as const unsigned char NAME[] and NAME_size")
        ->check(kCIdentifier);
    app.add_flag("-q,--quiet", quiet, "print nothing but errors");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return parse_error_status(app, e);
    }

    try {
        const ConsoleFont font = parse_psf(read_file(font_path));
        const CharLib lib = build_charlib(font, last);
        if (array_name.empty()) {
            write_file(output, lib.bytes);
        } else {
            const std::string source = c_array(lib.bytes, array_name);
            // The source text is copied into Bytes so that both kinds of output go through
            // write_file and its error check.
            write_file(output, Bytes(source.begin(), source.end()));
        }
        if (!quiet) {
            // The byte count is that of the library itself, also when the file holds the longer C
            // source. Messages go to stderr, so stdout stays free.
            std::fprintf(stderr, "mkcharlib: %u glyphs of %u x %u from %s: %zu bytes in %s\n", last - kFirstCode + 1,
                         font.width, font.height, font_path.c_str(), lib.bytes.size(), output.c_str());
            if (!lib.replaced.empty()) {
                std::string codes;
                // Codes are listed in decimal and in rising order, as build_charlib met them: a
                // missing '~' shows as 126.
                for (uint32_t c : lib.replaced) codes += (codes.empty() ? "" : " ") + std::to_string(c);
                std::fprintf(stderr, "mkcharlib: no glyph in the font for codes %s; they are drawn as '?'\n", codes.c_str());
            }
        }
        // This stands outside the quiet test, so -q does not silence it. It starts at 17 rows and
        // changes nothing else: the library is already written and the status stays 0.
        if (font.height > kLineHeight)
            std::fprintf(stderr,
                         "mkcharlib: warning: glyphs of %u rows overlap the next line (16 rows plus the line interval)\n",
                         font.height);
        return kExitOk;
    } catch (const ToolError &e) {
        std::cerr << "mkcharlib: " << font_path << ": " << e.what() << "\n";
        return kExitFailed;
    }
}
