// packbmps: builds a bitmap pack from BMP files, or lists the entries of a pack.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli_exit.h"
#include "overlay_formats.h"

using namespace steerwell::tools;

namespace {

// Writes the listing to stdout. A malformed pack throws out of parse_pack before anything is
// printed, and main turns that into status 1.
int list(const std::string &path) {
    const Bytes pack = read_file(path);
    const std::vector<PackEntry> entries = parse_pack(pack);
    // back() is valid because parse_pack refuses a count of 0.
    const PackEntry &end = entries.back();
    // The last entry ends where the trailer starts, so 4 more bytes give the pack's own size,
    // which can be less than the file's: 30 + 20 + 4 = 54.
    std::printf("%s: %zu entries, %u bytes\n", path.c_str(), entries.size(), end.offset + end.size + 4);
    std::printf("index  offset   size  image\n");
    for (size_t k = 0; k < entries.size(); ++k) {
        // inspect_bmp reads offsets from the start of a whole file, so each entry is copied out.
        // parse_pack has already proved that the range lies inside the pack.
        const Bytes file(pack.begin() + entries[k].offset, pack.begin() + entries[k].offset + entries[k].size);
        const BmpInfo info = inspect_bmp(file);
        std::string what = info.problem.empty()
                               ? std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                                     std::to_string(info.bits) + (info.bits == 1 ? " bit" : " bits")
                               : "not drawn by the overlay: " + info.problem;
        std::printf("%5zu  %6u  %5u  %s\n", k, entries[k].offset, entries[k].size, what.c_str());
    }
    // For a 49152-byte buffer saved whole with a 54-byte pack in it, this is 49098. It cannot
    // wrap, since parse_pack found the trailer inside the file.
    const size_t after = pack.size() - (end.offset + end.size + 4);
    if (after != 0) std::printf("(%zu bytes after the trailer are not part of the pack)\n", after);
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Builds a bitmap pack from BMP files (entry k is the k-th file), for PXR_Osd_Pack_Bmps or to\n"
                 "look at what RegisterImage sends; or lists the entries of a pack. Every file must be a BMP\n"
                 "the overlay draws (1, 2 or 4 bits, uncompressed, rows of at most 80 bytes) unless --no-check.",
                 "packbmps"};
    std::vector<std::string> files;
    std::string output, list_path, array_name;
    bool no_check = false, quiet = false;
    auto *files_opt = app.add_option("FILES", files, "BMP files, in index order")->check(CLI::ExistingFile);
    auto *output_opt = app.add_option("-o,--output", output, "the pack to write");
    auto *list_opt = app.add_option("-l,--list", list_path, "list the entries of this pack")->check(CLI::ExistingFile);
    app.add_option("--c-array", array_name, "write C source that defines the pack as const unsigned char NAME[]")
        ->check(kCIdentifier);
    app.add_flag("--no-check", no_check, "store files the overlay cannot draw (the pack does not look inside)");
    app.add_flag("-q,--quiet", quiet, "print nothing but errors");
    // These rules split the command line into two modes: --list stands without FILES and --output,
    // and those two need each other.
    list_opt->excludes(output_opt)->excludes(files_opt);
    output_opt->needs(files_opt);
    files_opt->needs(output_opt);
    try {
        app.parse(argc, argv);
        // An empty command line breaks none of the rules above, so it is caught here. Throwing
        // CLI11's own error inside this try gives it the same message path and status 2.
        if (list_path.empty() && output.empty()) throw CLI::RequiredError("--output FILES... or --list PACK");
    } catch (const CLI::ParseError &e) {
        return parse_error_status(app, e);
    }

    try {
        if (!list_path.empty()) return list(list_path);
        std::vector<Bytes> contents;
        for (const auto &f : files) {
            // read_file inflates gzip data, so a compressed BMP is checked and stored in its
            // inflated form.
            contents.push_back(read_file(f));
            const BmpInfo info = inspect_bmp(contents.back());
            // The first file with a problem ends the run before any output is opened. With
            // --no-check the problem is passed over without a message.
            if (!info.problem.empty() && !no_check) {
                std::cerr << "packbmps: " << f << ": " << info.problem << " (--no-check stores it anyway)\n";
                return kExitFailed;
            }
        }
        // contents has the order of the command line, which makes the k-th file entry k.
        const Bytes pack = build_pack(contents);
        if (array_name.empty()) {
            write_file(output, pack);
        } else {
            const std::string source = c_array(pack, array_name);
            write_file(output, Bytes(source.begin(), source.end()));
        }
        // The size is that of the pack, also when the output is C source.
        if (!quiet) std::fprintf(stderr, "packbmps: %zu files, %zu bytes in %s\n", files.size(), pack.size(), output.c_str());
        return kExitOk;
    } catch (const ToolError &e) {
        std::cerr << "packbmps: " << e.what() << "\n";
        return kExitFailed;
    }
}
