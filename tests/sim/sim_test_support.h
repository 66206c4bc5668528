// Helpers shared by the model tests: guest RAM in a vector, a card folder that cleans up.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "guest_memory.h"

namespace steerwell::sim::testing {

// Zero-filled guest RAM that covers kBase up to kBase plus the size, by default 0x200000 to
// 0x20FFFF. An access that does not fit entirely is refused and copies nothing.
class VectorMemory : public GuestMemory {
public:
    static constexpr uint32_t kBase = 0x200000;
    explicit VectorMemory(uint32_t size = 0x10000) : bytes_(size, 0) {}

    bool read(uint32_t addr, void *out, uint32_t size) override {
        if (!inside(addr, size)) return false;
        std::memcpy(out, bytes_.data() + (addr - kBase), size);
        return true;
    }
    bool write(uint32_t addr, const void *data, uint32_t size) override {
        if (!inside(addr, size)) return false;
        std::memcpy(bytes_.data() + (addr - kBase), data, size);
        return true;
    }
    // An address outside the RAM reads as 0 here, so a test that must tell that from a stored zero
    // should call read. The bytes are taken in the host's order.
    uint32_t word(uint32_t addr) {
        uint32_t v = 0;
        read(addr, &v, 4);
        return v;
    }
    // The runtime's widening: one 16-bit unit per byte, then a zero unit.
    void put_path(uint32_t addr, const std::string &path) {
        // The loop runs one past the last character to write the terminator: "ab" puts 0x61 at
        // addr, 0x62 at addr + 2 and 0 at addr + 4.
        for (size_t i = 0; i <= path.size(); ++i) {
            // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended: 0xE9
            // becomes 0x00E9, not 0xFFE9.
            const uint16_t unit = i < path.size() ? static_cast<uint8_t>(path[i]) : 0;
            write(addr + static_cast<uint32_t>(2 * i), &unit, 2);
        }
    }
    void put(uint32_t addr, const std::string &bytes) { write(addr, bytes.data(), static_cast<uint32_t>(bytes.size())); }
    std::string get(uint32_t addr, uint32_t size) {
        std::string s(size, '\0');
        read(addr, s.data(), size);
        return s;
    }

private:
    bool inside(uint32_t addr, uint32_t size) const {
        // Comparing with the room left avoids adding addr and size, which could wrap at 32 bits.
        // With the default size, 4 bytes at 0x20FFFE have offset 0xFFFE and 2 bytes left, so they
        // are refused. The lower bound comes first because the subtractions rely on it.
        return addr >= kBase && addr - kBase <= bytes_.size() && size <= bytes_.size() - (addr - kBase);
    }
    std::vector<uint8_t> bytes_;
};

// A fresh, empty card folder per test.
class CardFolder {
public:
    // Must be constructed while a test is running, since the folder name comes from the current
    // test.
    CardFolder() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id too: the same test may run at once from two build trees.
        std::string name = "steerwell-card-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                           std::to_string(::getpid());
        // Parameterized tests have slashes in their names, which would otherwise turn into nested
        // folders.
        for (char &c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::path(::testing::TempDir()) / name;
        // A run that crashed may have left a folder under the same name, and process ids are
        // reused.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~CardFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path &path() const { return path_; }

    void put(const std::string &relative, const std::string &content) const {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the content can be read
        // back as soon as put returns.
        std::ofstream(p, std::ios::binary) << content;
    }
    // A missing file gives an empty string, the same as an empty file.
    std::string get(const std::string &relative) const {
        std::ifstream in(path_ / relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

}  // namespace steerwell::sim::testing
