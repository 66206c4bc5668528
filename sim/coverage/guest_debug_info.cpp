/*
 * Reads an ELF file once into tables of functions, source lines and code bytes, then answers
 * address questions from them without the file. Loading goes in a fixed order: executable sections
 * first, because symbols and line rows are kept only if they fall inside one. Functions and line
 * ranges end up sorted by start address, with exclusive ends. The lookups depend on that order:
 * they find the first entry beyond the address, step back one and check that entry's end.
 */
#include "guest_debug_info.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace steerwell::sim {
namespace {

// The demangler returns a malloc'd buffer, hence std::free as the deleter. A name that is not a
// mangled C++ one, such as "main", fails to demangle and is returned as it stands.
std::string demangle(const char *symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(symbol);
}

// The file, libelf's handle and libdw's, closed in reverse order.
class ElfFile {
public:
    explicit ElfFile(const std::filesystem::path &path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw DebugInfoError("cannot open " + path.string() + ": " + std::strerror(errno));
        // libelf requires this call before its other functions; without it elf_begin fails.
        elf_version(EV_CURRENT);
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        if (!elf_ || elf_kind(elf_) != ELF_K_ELF) {
            // A constructor that throws gets no destructor call, so the handles must be released
            // here by hand.
            close();
            throw DebugInfoError(path.string() + " is not an ELF file");
        }
        // NULL without DWARF: the symbols are still there.
        dwarf_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
    }
    ~ElfFile() { close(); }
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;
    Elf *elf() const { return elf_; }
    Dwarf *dwarf() const { return dwarf_; }

private:
    void close() {
        if (dwarf_) dwarf_end(dwarf_);
        if (elf_) elf_end(elf_);
        if (fd_ >= 0) ::close(fd_);
        dwarf_ = nullptr;
        elf_ = nullptr;
        fd_ = -1;
    }
    int fd_ = -1;
    Elf *elf_ = nullptr;
    Dwarf *dwarf_ = nullptr;
};

// An executable section's range, high exclusive, with its ELF section number, which load compares
// with the section a symbol claims to be in.
struct ExecSection {
    size_t index;
    uint32_t low, high;
};

}  // namespace

GuestDebugInfo GuestDebugInfo::load(const std::filesystem::path &elf_path) {
    ElfFile file(elf_path);
    GuestDebugInfo info;

    // Executable sections and their bytes.
    std::vector<ExecSection> exec;
    Elf_Scn *symtab = nullptr;
    GElf_Shdr symtab_header{};
    // One pass gathers the code sections and remembers the symbol table, which is read only
    // afterwards since it may come before the code in the file.
    for (Elf_Scn *scn = elf_nextscn(file.elf(), nullptr); scn; scn = elf_nextscn(file.elf(), scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) continue;
        if (sh.sh_type == SHT_SYMTAB) {
            symtab = scn;
            symtab_header = sh;
        }
        // Only sections that are loaded, executable and stored in the file count as code; an empty
        // one would give a range no address can fall in.
        if (sh.sh_type != SHT_PROGBITS || !(sh.sh_flags & SHF_EXECINSTR) || !(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0) continue;
        const auto low = static_cast<uint32_t>(sh.sh_addr), high = static_cast<uint32_t>(sh.sh_addr + sh.sh_size);
        exec.push_back({elf_ndxscn(scn), low, high});
        CodeSection code{low, {}};
        if (Elf_Data *data = elf_getdata(scn, nullptr); data && data->d_buf) {
            const auto *bytes = static_cast<const uint8_t *>(data->d_buf);
            code.bytes.assign(bytes, bytes + data->d_size);
        }
        info.code_.push_back(std::move(code));
    }
    auto exec_section_of = [&](uint32_t address) -> const ExecSection * {
        for (const ExecSection &s : exec)
            if (address >= s.low && address < s.high) return &s;
        return nullptr;
    };

    // Function symbols.
    if (symtab) {
        Elf_Data *data = elf_getdata(symtab, nullptr);
        // The entry size comes from the file, so a zero is caught before the division and gives no
        // symbols.
        const size_t count = symtab_header.sh_entsize ? symtab_header.sh_size / symtab_header.sh_entsize : 0;
        struct Symbol {
            uint32_t low, size;
            size_t section;
            std::string name;
        };
        std::vector<Symbol> symbols;
        std::vector<uint32_t> starts;  // every symbol in code, to end the size-0 ones
        for (size_t i = 0; data && i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            const int type = GELF_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_NOTYPE) continue;
            const char *name = elf_strptr(file.elf(), symtab_header.sh_link, sym.st_name);
            if (!name || !*name || name[0] == '$') continue;  // $a, $d, $t: mapping symbols
            // On ARM, bit 0 of a function's symbol value marks Thumb code and is not part of the
            // address: 0x8001 means code at 0x8000.
            const auto address = static_cast<uint32_t>(sym.st_value) & ~1u;
            const ExecSection *section = exec_section_of(address);
            // The section number must agree too. This drops absolute symbols whose value merely
            // happens to look like a code address.
            if (!section || section->index != sym.st_shndx) continue;
            // Local untyped labels are recorded here though they do not become functions: they too
            // can end a function of size 0.
            starts.push_back(address);
            // Global labels of assembly without .type are functions too (_start, entry points).
            const bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
            if (type == STT_FUNC || global) symbols.push_back({address, static_cast<uint32_t>(sym.st_size), section->index, name});
        }
        std::sort(starts.begin(), starts.end());
        // A stable sort keeps symbol-table order among aliases at one address, so the check below
        // keeps the first of them.
        std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol &a, const Symbol &b) { return a.low < b.low; });
        for (const Symbol &s : symbols) {
            if (!info.functions_.empty() && info.functions_.back().low == s.low) continue;
            uint32_t high = s.low + s.size;
            if (s.size == 0) {
                // upper_bound passes over aliases at the same address. A size-0 function at 0x100
                // with the next label at 0x120 ends at 0x120; with none after it, it ends with its
                // section.
                const auto next = std::upper_bound(starts.begin(), starts.end(), s.low);
                high = exec_section_of(s.low)->high;
                if (next != starts.end() && *next < high) high = *next;
            }
            info.functions_.push_back({s.low, high, s.name, demangle(s.name.c_str())});
        }
        // Overlaps (a size-0 symbol before a sized one) end at the next function.
        for (size_t i = 0; i + 1 < info.functions_.size(); ++i)
            info.functions_[i].high = std::min(info.functions_[i].high, info.functions_[i + 1].low);
    }

    // The line table, unit by unit.
    if (file.dwarf()) {
        // Shared by all units, so a header used in many of them gets one entry in files_.
        std::map<std::string, uint32_t> file_index;
        Dwarf_Off offset = 0, next = 0;
        size_t header_size = 0;
        while (dwarf_nextcu(file.dwarf(), offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
            Dwarf_Die unit;
            const Dwarf_Off die_offset = offset + header_size;
            // Advanced before any continue; otherwise a unit that is skipped would be read again
            // for ever.
            offset = next;
            if (!dwarf_offdie(file.dwarf(), die_offset, &unit)) continue;
            Dwarf_Lines *lines = nullptr;
            size_t n = 0;
            if (dwarf_getsrclines(&unit, &lines, &n) != 0) continue;
            // A row covers the addresses up to the next row, so the last one has no range of its
            // own.
            for (size_t i = 0; i + 1 < n; ++i) {
                Dwarf_Line *row = dwarf_onesrcline(lines, i), *after = dwarf_onesrcline(lines, i + 1);
                bool end = false;
                Dwarf_Addr low = 0, high = 0;
                int line = 0;
                // An end-of-sequence row only marks where the previous range stops. Pairing it
                // with the next row would cover the gap between two sequences.
                if (!row || !after || dwarf_lineendsequence(row, &end) != 0 || end) continue;
                if (dwarf_lineaddr(row, &low) != 0 || dwarf_lineaddr(after, &high) != 0 || high <= low) continue;
                if (dwarf_lineno(row, &line) != 0 || line <= 0) continue;
                const ExecSection *section = exec_section_of(static_cast<uint32_t>(low));
                if (!section) continue;
                const char *name = dwarf_linesrc(row, nullptr, nullptr);
                if (!name) continue;
                const auto [it, added] = file_index.try_emplace(name, static_cast<uint32_t>(info.files_.size()));
                if (added) info.files_.emplace_back(name);
                // The end is cut at the section's end, so a range cannot run on into whatever
                // follows.
                info.lines_.push_back({static_cast<uint32_t>(low), std::min(static_cast<uint32_t>(high), section->high),
                                       it->second, static_cast<uint32_t>(line)});
            }
        }
        std::sort(info.lines_.begin(), info.lines_.end(),
                  [](const LineRange &a, const LineRange &b) { return a.low < b.low; });
    }
    return info;
}

// Gives -1 before the first function and in gaps. With functions at 0x100..0x120 and 0x140..0x160,
// address 0x130 steps back to the first, finds its end passed and gives -1.
int GuestDebugInfo::function_index_at(uint32_t address) const {
    const auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                                     [](uint32_t a, const GuestFunction &f) { return a < f.low; });
    if (it == functions_.begin()) return -1;
    const auto &f = *std::prev(it);
    return address < f.high ? static_cast<int>(std::prev(it) - functions_.begin()) : -1;
}

// The pointer leads into functions_, so it is good only as long as this object is.
const GuestFunction *GuestDebugInfo::function_at(uint32_t address) const {
    const int i = function_index_at(address);
    return i < 0 ? nullptr : &functions_[static_cast<size_t>(i)];
}

std::optional<SourceLine> GuestDebugInfo::line_at(uint32_t address) const {
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), address,
                                     [](uint32_t a, const LineRange &r) { return a < r.low; });
    if (it == lines_.begin()) return std::nullopt;
    const LineRange &r = *std::prev(it);
    if (address >= r.high) return std::nullopt;
    // The file name is a pointer into files_, with the same lifetime as the object.
    return SourceLine{&files_[r.file], r.line};
}

std::optional<uint32_t> GuestDebugInfo::code_word(uint32_t address) const {
    for (const CodeSection &s : code_) {
        // The whole word must lie in the section: in 8 bytes, offset 4 is the last that fits.
        // memcpy allows an unaligned address and gives the word in the host's byte order.
        if (address >= s.address && address - s.address + 4 <= s.bytes.size()) {
            uint32_t word = 0;
            std::memcpy(&word, s.bytes.data() + (address - s.address), 4);
            return word;
        }
    }
    return std::nullopt;
}

}  // namespace steerwell::sim
