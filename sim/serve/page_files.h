// The page the server offers: its HTML, JavaScript and CSS, built into the program from
// sim/serve/page/ (embed_page.cmake). Nothing else is ever served, so no request can reach a file
// of the machine.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace steerwell::sim {

struct PageFile {
    std::string_view path;          // "/index.html"
    std::string_view content_type;
    std::span<const uint8_t> bytes;
};

std::span<const PageFile> page_files();

// The file a GET of target serves ("/" is "/index.html"; a query is ignored); nullptr for any other.
inline const PageFile *find_page_file(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (target == "/") target = "/index.html";
    for (const PageFile &f : page_files()) {
        if (f.path == target) return &f;
    }
    return nullptr;
}

}  // namespace steerwell::sim
