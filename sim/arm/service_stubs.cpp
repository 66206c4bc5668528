/*
 * Recognises the six-word service stubs in a loaded image and returns them sorted by address, one
 * per address. find_image_stubs first tries the function symbols; only when none has the OSAPI_
 * prefix does it search the code and keep sequences that a branch targets. Both ways end in
 * match_stub, which alone decides whether six words are a stub and extracts gate, number and guard
 * word. The image itself is only read.
 */
#include "service_stubs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace steerwell::sim {
namespace {

constexpr uint32_t kPushArgsLr = 0xE92D400Fu;     // stmfd sp!, {r0-r3, lr}
constexpr uint32_t kMovR2Sp = 0xE1A0200Du;        // mov r2, sp
constexpr uint32_t kMovR1Imm = 0xE3A01000u;       // mov r1, #imm (rotation and imm8 in the low 12 bits)
constexpr uint32_t kLdrR3PcUp = 0xE59F3000u;      // ldr r3, [pc, #+imm12]
constexpr uint32_t kLdrR3PcDown = 0xE51F3000u;    // ldr r3, [pc, #-imm12]
constexpr uint32_t kMovR3Imm = 0xE3A03000u;       // mov r3, #imm
constexpr uint32_t kMvnR3Imm = 0xE3E03000u;       // mvn r3, #imm
constexpr uint32_t kPopAndReturn = 0xE8BD900Eu;   // ldmfd sp!, {r1-r3, r12, pc}
constexpr uint32_t kSwi = 0xEF000000u;

// The caller must make sure that four bytes follow offset. memcpy is used because the byte buffer
// promises no word alignment at that place.
uint32_t word_at(std::span<const uint8_t> bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

// An ARM immediate is eight bits rotated right by twice the four-bit field: 0x4FF is 0xFF rotated
// by 8, giving 0xFF000000. Rotation 0 is handled apart because a shift by 32 is undefined.
uint32_t arm_immediate(uint32_t low12) {
    const uint32_t value = low12 & 0xFF, rotate = 2 * ((low12 >> 8) & 0xF);
    return rotate ? (value >> rotate) | (value << (32 - rotate)) : value;
}

struct ServiceName {
    std::string_view name;
    uint32_t gate, number;
};

// The table is generated from osapi_services.def: each OSAPI_SERVICE entry becomes a row, with its
// name turned into a string, and OSAPI_NUMBER entries expand to nothing.
constexpr ServiceName kServices[] = {
#define OSAPI_SERVICE(gate, number, name, constant, params, args) {#name, gate, number},
#define OSAPI_NUMBER(gate, number, constant)
#include "osapi_services.def"
#undef OSAPI_SERVICE
#undef OSAPI_NUMBER
};

const ServiceName *service_named(std::string_view name) {
    for (const ServiceName &s : kServices) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// The words of [address, address + size) when they lie in an executable segment.
std::optional<std::span<const uint8_t>> executable_bytes(const ProgramImage &image, uint32_t address, uint32_t size) {
    for (const ImageSegment &seg : image.segments) {
        if (!seg.executable || address < seg.address) continue;
        // The offset is 64-bit so that adding size cannot wrap. The range must lie within the file
        // bytes of one segment; its zero-filled tail does not count.
        const uint64_t offset = address - seg.address;
        if (offset + size <= seg.bytes.size()) return std::span<const uint8_t>(seg.bytes).subspan(offset, size);
    }
    return std::nullopt;
}

// bytes must hold at least kStubBytes, which both callers ensure beforehand. The copy gives
// match_stub properly aligned words.
std::optional<ServiceStub> stub_at(uint32_t address, std::span<const uint8_t> bytes) {
    std::array<uint32_t, kStubWords> words;
    std::memcpy(words.data(), bytes.data(), kStubBytes);
    return match_stub(address, words);
}

ImageStubs from_symbols(const ProgramImage &image) {
    ImageStubs found;
    constexpr std::string_view kPrefix = "OSAPI_";
    for (const ImageSymbol &sym : image.functions) {
        if (!std::string_view(sym.name).starts_with(kPrefix)) continue;
        // Set on the first prefixed name, before the symbol is checked. An image whose OSAPI_
        // symbols all fail the tests below therefore ends with no stubs, and the code search is
        // not tried.
        found.source = StubSource::Symbols;
        const ServiceName *service = service_named(std::string_view(sym.name).substr(kPrefix.size()));
        if (!service || (sym.address & 3)) continue;
        const auto bytes = executable_bytes(image, sym.address, kStubBytes);
        if (!bytes) continue;
        const auto stub = stub_at(sym.address, *bytes);
        // The code must agree with the table entry for the name; a stub for another service under
        // this symbol is dropped.
        if (stub && stub->gate == service->gate && stub->number == service->number) found.stubs.push_back(*stub);
    }
    return found;
}

// The targets of every b and bl (any condition but the unconditional space) in executable code.
std::vector<uint32_t> branch_targets(const ProgramImage &image) {
    std::vector<uint32_t> targets;
    for (const ImageSegment &seg : image.segments) {
        if (!seg.executable) continue;
        // Bytes to skip to reach a word-aligned address: 2 for a segment at 0x200002, 0 for one
        // already aligned.
        const size_t first = (4 - (seg.address & 3)) & 3;
        for (size_t off = first; off + 4 <= seg.bytes.size(); off += 4) {
            const uint32_t w = word_at(seg.bytes, off);
            // The mask leaves out bit 24, the link bit, so b and bl both match.
            if ((w & 0x0E000000u) != 0x0A000000u || (w >> 28) == 0xF) continue;
            // Shifting left by 8 puts the sign of imm24 in bit 31; the arithmetic shift back by 6
            // extends it and leaves the value times 4. For 0xEAFFFFFE this gives -8, which cancels
            // the 8 added below, so the branch targets itself.
            const int32_t offset = static_cast<int32_t>(w << 8) >> 6;  // imm24, sign-extended, times 4
            targets.push_back(seg.address + static_cast<uint32_t>(off) + 8 + static_cast<uint32_t>(offset));
        }
    }
    // Sorted because from_code looks targets up by binary search; duplicates do no harm there.
    std::sort(targets.begin(), targets.end());
    return targets;
}

ImageStubs from_code(const ProgramImage &image) {
    ImageStubs found;
    std::vector<ServiceStub> candidates;
    for (const ImageSegment &seg : image.segments) {
        if (!seg.executable) continue;
        for (const ServiceStub &s : find_service_stubs(seg.address, seg.bytes)) candidates.push_back(s);
    }
    // Without candidates there is nothing to confirm, so the pass over every code word for
    // branches is saved.
    if (candidates.empty()) return found;
    const std::vector<uint32_t> targets = branch_targets(image);
    for (const ServiceStub &s : candidates) {
        if (std::binary_search(targets.begin(), targets.end(), s.address)) found.stubs.push_back(s);
    }
    // The source stays None when no candidate is a branch target, so Code always comes with at
    // least one stub.
    if (!found.stubs.empty()) found.source = StubSource::Code;
    return found;
}

}  // namespace

std::optional<ServiceStub> match_stub(uint32_t address, std::span<const uint32_t, kStubWords> w) {
    if (w[0] != kPushArgsLr || w[1] != kMovR2Sp || (w[2] & 0xFFFFF000u) != kMovR1Imm || w[5] != kPopAndReturn) {
        return std::nullopt;
    }
    // The whole word is compared, so a conditional swi or one with other immediate bits set is not
    // a stub.
    if (w[4] != (kSwi | 0xF0) && w[4] != (kSwi | 0xF1)) return std::nullopt;
    ServiceStub s;
    s.address = address;
    s.gate = w[4] & 0xFF;
    s.number = arm_immediate(w[2] & 0xFFF);
    s.trap_word = w[4];
    // The guard instruction is the fourth word, at address + 12. For a stub at 0x200100, pc reads
    // as 0x200114, and 0xE59F3010 puts the literal at 0x200124.
    const uint32_t guard = w[3], pc = address + 12 + 8;  // pc reads as the instruction's address + 8
    // The low 12 bits are the operand and are masked off to compare the rest. The ldr forms record
    // an address and the others a value, so whether guard_literal is set tells the two apart.
    switch (guard & 0xFFFFF000u) {
    case kLdrR3PcUp: s.guard_literal = pc + (guard & 0xFFF); break;
    case kLdrR3PcDown: s.guard_literal = pc - (guard & 0xFFF); break;
    case kMovR3Imm: s.guard_immediate = arm_immediate(guard & 0xFFF); break;
    case kMvnR3Imm: s.guard_immediate = ~arm_immediate(guard & 0xFFF); break;
    default: return std::nullopt;
    }
    return s;
}

std::vector<ServiceStub> find_service_stubs(uint32_t base, std::span<const uint8_t> bytes) {
    std::vector<ServiceStub> stubs;
    // Words at addresses that are multiples of 4, whatever the base.
    const size_t first = (4 - (base & 3)) & 3;
    for (size_t off = first; off + kStubBytes <= bytes.size(); off += 4) {
        if (word_at(bytes, off) != kPushArgsLr) continue;
        const auto stub = stub_at(base + static_cast<uint32_t>(off), bytes.subspan(off, kStubBytes));
        if (!stub) continue;
        stubs.push_back(*stub);
        // Together with the loop's own step of 4 this moves on 24 bytes, just past the stub. No
        // later word of a matched stub can equal kPushArgsLr, so no start is skipped.
        off += 4 * (kStubWords - 1);
    }
    return stubs;
}

const char *to_string(StubSource source) {
    switch (source) {
    case StubSource::None: return "none";
    case StubSource::Symbols: return "symbols";
    case StubSource::Code: return "code";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

ImageStubs find_image_stubs(const ProgramImage &image) {
    ImageStubs found = from_symbols(image);
    if (found.source == StubSource::None) found = from_code(image);
    // The order is needed twice: std::unique removes only neighbouring duplicates, and ImageStubs
    // promises stubs sorted by address.
    std::sort(found.stubs.begin(), found.stubs.end(),
              [](const ServiceStub &a, const ServiceStub &b) { return a.address < b.address; });
    // Two symbols on one stub would answer it once: keep one.
    found.stubs.erase(std::unique(found.stubs.begin(), found.stubs.end(),
                                  [](const ServiceStub &a, const ServiceStub &b) { return a.address == b.address; }),
                      found.stubs.end());
    return found;
}

}  // namespace steerwell::sim
