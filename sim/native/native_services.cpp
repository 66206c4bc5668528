/*
 * Sorts the argument words of each service into data pointers, function pointers and plain words,
 * judged by the C++ parameter types of its stub. The service list expands into rows, the rows are
 * spread over a table indexed by gate and number, and a lookup at run time is a range check and an
 * array read. All of this is computed by the compiler, so the static_asserts can stop the build
 * when a row does not fit the table or a sampled service gets the wrong kind.
 */
#include "native_services.h"

#include <cstddef>
#include <type_traits>

#include "OSAPI.h"

namespace steerwell::sim {
namespace {

template <typename T>
constexpr ArgumentKind kind_of() {
    // Tested before the plain pointer case: a function pointer is a pointer too and would
    // otherwise come out as Memory.
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return ArgumentKind::Function;
    } else if constexpr (std::is_pointer_v<T>) {
        return ArgumentKind::Memory;
    } else {
        return ArgumentKind::Word;
    }
}

// The parameters of a stub, read from its function type: uint32 (int32_t handle, void *buffer, ...).
template <typename F>
struct Parameters;
template <typename R, typename... A>
struct Parameters<R(A...)> {
    static_assert(sizeof...(A) <= 4, "a service takes at most four argument words");
    static constexpr ArgumentKinds kinds() {
        ArgumentKinds k{ArgumentKind::Word, ArgumentKind::Word, ArgumentKind::Word, ArgumentKind::Word};
        // The comma fold runs left to right, so slots follow parameter order: (int32_t, void *)
        // gives Word, Memory, and the two unused slots stay Word.
        std::size_t i = 0;
        ((k[i++] = kind_of<A>()), ...);
        return k;
    }
};

struct Row {
    uint32_t gate;
    uint32_t number;
    ArgumentKinds kinds;
};

// OSAPI_NUMBER expands to nothing, so a number without a stub gets no row and keeps the all-Word
// default.
constexpr Row kRows[] = {
#define OSAPI_SERVICE(gate, number, name, constant, params, args) {gate, number, Parameters<uint32 params>::kinds()},
#define OSAPI_NUMBER(gate, number, constant)
#include "osapi_services.def"
#undef OSAPI_SERVICE
#undef OSAPI_NUMBER
};

constexpr const Row *find_row(uint32_t gate, uint32_t number) {
    for (const Row &r : kRows) {
        if (r.gate == gate && r.number == number) return &r;
    }
    return nullptr;
}

// The generation reads pointer parameters whatever their constness, and a callback apart from data.
static_assert(find_row(OSAPI_GATE_GENERAL, OSAPI_FS_FILEWRITE)->kinds ==
              ArgumentKinds{ArgumentKind::Word, ArgumentKind::Memory, ArgumentKind::Word, ArgumentKind::Memory});
static_assert(find_row(OSAPI_GATE_GENERAL, OSAPI_FS_FILECREATE)->kinds[1] == ArgumentKind::Memory);
static_assert(find_row(OSAPI_GATE_GENERAL, OSAPI_ATTACHYUVPROC)->kinds[0] == ArgumentKind::Function);
static_assert(find_row(OSAPI_GATE_GENERAL, OSAPI_READREG)->kinds[0] == ArgumentKind::Word);

// Looked up at every call: one slot per gate and number.
constexpr uint32_t kNumbers = 128;
using Table = std::array<std::array<ArgumentKinds, kNumbers>, 2>;
constexpr Table make_table() {
    Table t{};
    for (auto &gate : t) {
        for (ArgumentKinds &k : gate) k.fill(ArgumentKind::Word);
    }
    for (const Row &r : kRows) {
        // Every gate but the general one lands in slot 1; the assertion below admits only the
        // audio frame gate there.
        if (r.number < kNumbers) t[r.gate == OSAPI_GATE_GENERAL ? 0 : 1][r.number] = r.kinds;
    }
    return t;
}
constexpr Table kTable = make_table();
static_assert([] {
    for (const Row &r : kRows) {
        if (r.number >= kNumbers || (r.gate != OSAPI_GATE_GENERAL && r.gate != OSAPI_GATE_AUDIO_FRAME)) return false;
    }
    return true;
}(), "a service outside the lookup table");

}  // namespace

ArgumentKinds argument_kinds(uint32_t gate, uint32_t number) {
    if (number < kNumbers && gate == OSAPI_GATE_GENERAL) return kTable[0][number];
    if (number < kNumbers && gate == OSAPI_GATE_AUDIO_FRAME) return kTable[1][number];
    return {ArgumentKind::Word, ArgumentKind::Word, ArgumentKind::Word, ArgumentKind::Word};
}

}  // namespace steerwell::sim
