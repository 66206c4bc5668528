// What an ARM program image's ELF file says about its code: the function symbols, the DWARF line
// table (address -> source file and line) and the bytes of its code sections. Read with elfutils
// (libelf for symbols and sections, libdw for the line table); no DWARF of our own making.
//
// NOTES
// - Functions: the ELF's STT_FUNC symbols in executable sections, Thumb bit cleared, and the
//   global labels there that assembly left without a type. A symbol of
//   size 0 (assembly without .size) reaches to the next symbol or the end of its section. Where
//   two symbols share an address the first one read is kept, so each address has one function.
// - Lines: every row of every unit's line table that covers a non-empty address range inside an
//   executable section. Rows of code the linker dropped (address 0 or outside the code) and rows
//   of line 0 (compiler-made code of no line) are left out.
// - File names are as libdw resolves them (absolute for the usual builds, the unit's directory
//   joined with the table's name).
// - An image without DWARF still has its symbols: has_lines() is false, function_at() works.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace steerwell::sim {

class DebugInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GuestFunction {
    uint32_t low = 0, high = 0;  // [low, high)
    std::string symbol;          // as linked (mangled)
    std::string name;            // demangled
};

struct LineRange {
    uint32_t low = 0, high = 0;  // [low, high)
    uint32_t file = 0;           // index into files()
    uint32_t line = 0;
};

struct SourceLine {
    const std::string *file = nullptr;
    uint32_t line = 0;
};

class GuestDebugInfo {
public:
    // Throws DebugInfoError when the file is not an ELF file libelf can read.
    static GuestDebugInfo load(const std::filesystem::path &elf_path);

    bool has_lines() const { return !lines_.empty(); }
    const std::vector<GuestFunction> &functions() const { return functions_; }  // by address
    const std::vector<LineRange> &lines() const { return lines_; }              // by address
    const std::vector<std::string> &files() const { return files_; }

    // Index into functions(), or -1 when no function covers the address.
    int function_index_at(uint32_t address) const;
    const GuestFunction *function_at(uint32_t address) const;
    std::optional<SourceLine> line_at(uint32_t address) const;
    // A word of an executable section, as the file holds it.
    std::optional<uint32_t> code_word(uint32_t address) const;

private:
    struct CodeSection {
        uint32_t address = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<GuestFunction> functions_;
    std::vector<LineRange> lines_;
    std::vector<std::string> files_;
    std::vector<CodeSection> code_;
};

}  // namespace steerwell::sim
