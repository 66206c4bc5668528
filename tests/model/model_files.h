// Helpers of the model tests that work with real files: a scratch folder per test and the
// independent reference programs (Python with PIL and wave, sox, soxi), run without a shell.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "subprocess.h"

namespace model_files {

namespace fs = std::filesystem;

// A fresh folder of the running test's own (ctest runs tests in parallel processes).
inline fs::path scratch() {
    const auto *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name() + "." + std::to_string(getpid());
    for (char &c : name)
        if (c == '/') c = '_';
    const fs::path dir = fs::path(::testing::TempDir()) / "steerwell-model" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A Python that has PIL: Debian's own first, since a PATH python may lack the system packages.
inline const std::string &python() {
    static const std::string found = [] {
        for (const char *p : {"/usr/bin/python3", "python3"}) {
            if (steerwell::sim::run_process({p, "-c", "import PIL, wave"}).ok()) return std::string(p);
        }
        return std::string();
    }();
    return found;
}

// Runs a Python program with arguments; its standard output, or a test failure.
inline std::string py(const std::string &program, const std::vector<std::string> &args = {}) {
    if (python().empty()) {
        ADD_FAILURE() << "no python3 with PIL (python3-pil) found";
        return {};
    }
    std::vector<std::string> argv = {python(), "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = steerwell::sim::run_process(argv);
    EXPECT_TRUE(r.ok()) << r.err;
    return r.out;
}

inline std::string run_ok(const std::vector<std::string> &argv) {
    const auto r = steerwell::sim::run_process(argv);
    EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::vector<uint8_t> read_bytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace model_files
