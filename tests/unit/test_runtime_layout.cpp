// The runtime's folders keep to their layers: each folder includes only the headers of its own
// layer and those below it, every source is in the build's lists, and every file the index in
// Internals/README.md names exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// tests/unit/ is two folders below the top of the tree.
fs::path internals_dir() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "Internals";
}

std::string read_text(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The quoted includes of a file, by the name of the header (folder parts dropped, so "../OSAPI.h"
// and "OSAPI.h" are the same header).
std::vector<std::string> quoted_includes(const fs::path &path) {
    static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::vector<std::string> headers;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, include)) {
            headers.push_back(fs::path(m[1].str()).filename().string());
        }
    }
    return headers;
}

bool is_source(const fs::path &path) {
    const std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".S" || ext == ".s";
}

std::set<std::string> with(std::set<std::string> a, const std::set<std::string> &b) {
    a.insert(b.begin(), b.end());
    return a;
}

const std::set<std::string> kPlatform = {"steerwell_types.h", "OSAPI.h", "osapi_services.def",
                                         "osapi_guard.h",     "hw.h",    "hw_regs.h"};
const std::set<std::string> kCore = with(kPlatform, {"vexla.h"});
const std::set<std::string> kSound = with(kCore, {"Audio.h", "Apu.h", "Adc.h"});
const std::set<std::string> kApp = with(kSound, {"pxr.h"});

// What each folder may include. Only the platform's halves and hw.h reach the host layer's header.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"target", with(kCore, {"osapi_stub.inc"})},
    {"host", with(kCore, {"osapi_host.h"})},
    {"device", kCore},
    {"files", kCore},
    {"text", kCore},
    {"overlay", kCore},
    {"remote", kCore},
    {"sound", kSound},
    {"app", kApp},
    {"lifecycle", with(kApp, {"main.h"})},
};

}  // namespace

TEST(RuntimeLayout, EachFolderIncludesOnlyItsLayerAndTheOnesBelow) {
    for (const auto &entry : fs::directory_iterator(internals_dir())) {
        if (!entry.is_directory()) continue;
        const std::string folder = entry.path().filename().string();
        const auto allowed = kAllowed.find(folder);
        ASSERT_NE(allowed, kAllowed.end()) << "Internals/" << folder << " has no layer rule here";
        for (const auto &file : fs::directory_iterator(entry.path())) {
            for (const std::string &header : quoted_includes(file.path())) {
                EXPECT_TRUE(allowed->second.count(header))
                    << "Internals/" << folder << "/" << file.path().filename().string()
                    << " includes " << header;
            }
        }
    }
}

TEST(RuntimeLayout, EverySourceIsInTheBuildLists) {
    // The words of the lists: file names stand alone or right before the closing parenthesis.
    std::string lists = read_text(internals_dir() / "CMakeLists.txt");
    for (char &c : lists) {
        if (c == '(' || c == ')') c = ' ';
    }
    std::set<std::string> words;
    std::istringstream in(lists);
    for (std::string word; in >> word;) words.insert(word);
    int sources = 0;
    for (const auto &file : fs::recursive_directory_iterator(internals_dir())) {
        if (!file.is_regular_file() || !is_source(file.path())) continue;
        ++sources;
        const std::string name = fs::relative(file.path(), internals_dir()).generic_string();
        EXPECT_TRUE(words.count(name)) << name << " is in no list of Internals/CMakeLists.txt";
    }
    EXPECT_GT(sources, 0);
}

TEST(RuntimeLayout, EveryFileTheIndexNamesExists) {
    static const std::regex path(R"(`([A-Za-z_]+/[A-Za-z_]+\.(cpp|S|s|h|inc))`)");
    const std::string index = read_text(internals_dir() / "README.md");
    int named = 0;
    for (std::sregex_iterator it(index.begin(), index.end(), path), end; it != end; ++it) {
        ++named;
        const std::string name = (*it)[1].str();
        EXPECT_TRUE(fs::exists(internals_dir() / name)) << "README.md names " << name;
    }
    EXPECT_GT(named, 0);
}
