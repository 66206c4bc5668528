// The formatter: kprintf's conversions, kprintf_bounded's cut, PXR_Print into the shared buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vexla.h"

namespace {

int call_kprintf(char *buf, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = kprintf(buf, fmt, args);
    va_end(args);
    return n;
}

int call_bounded(char *buf, uint32 size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = kprintf_bounded(buf, size, fmt, args);
    va_end(args);
    return n;
}

// One formatting case: the format, its arguments bound in run, and the exact text expected.
struct Row {
    const char *want;
    const char *fmt;
    std::function<int(char *buf, int size)> run;  // size < 0: kprintf, else kprintf_bounded
};

template <typename... A>
Row row(const char *want, const char *fmt, A... args) {
    return {want, fmt, [=](char *buf, int size) {
                return size < 0 ? call_kprintf(buf, fmt, args...)
                                : call_bounded(buf, (uint32)size, fmt, args...);
            }};
}

constexpr char kCanary = (char)0xA5;
constexpr size_t kBufSize = 128;

// The formatted text, checked for a count without the terminator and for nothing stored past it.
void expect_formats(const Row &r) {
    SCOPED_TRACE(std::string("format \"") + r.fmt + "\"");
    const std::string want = r.want;
    char buf[kBufSize];
    std::memset(buf, kCanary, sizeof buf);
    const int n = r.run(buf, -1);
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, (int)want.size());
    EXPECT_EQ(buf[want.size() + 1], kCanary);
}

// Every bound from 0 to one past the text: exactly size - 1 characters and the terminator, the
// count of what was stored, nothing touched at or past the bound.
void expect_cut_everywhere(const Row &r) {
    SCOPED_TRACE(std::string("format \"") + r.fmt + "\"");
    const std::string want = r.want;
    for (size_t size = 0; size <= want.size() + 1; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        char buf[kBufSize];
        std::memset(buf, kCanary, sizeof buf);
        const int n = r.run(buf, (int)size);
        const size_t kept = size == 0 ? 0 : std::min(size - 1, want.size());
        EXPECT_EQ(n, (int)kept);
        if (size > 0) {
            EXPECT_EQ(std::string(buf, kept), want.substr(0, kept));
            EXPECT_EQ(buf[kept], 0);
        }
        for (size_t i = size; i < kBufSize; ++i) ASSERT_EQ(buf[i], kCanary) << "byte " << i;
    }
}

const char *const kAbc = "abc";
const char kUnterminated[3] = {'a', 'b', 'c'};

// The reference outputs of the formatter.
std::vector<Row> reference_rows() {
    return {
        row("-5", "%d", -5),
        row("   42", "%5d", 42),
        row("42   ", "%-5d", 42),
        row("-0042", "%05d", -42),
        row("+7", "%+u", 7),
        row("0xff", "%#x", 255),
        row("0XFF", "%#X", 255),
        row("00", "%#o", 0),
        row("0x0", "%#x", 0),
        row("00001234", "%p", (void *)0x1234),
        row("    1234", "%8p", (void *)0x1234),
        row("007", "%.3d", 7),
        row("00007", "%05.3d", 7),
        row("0", "%.0d", 0),
        row("4294967295", "%u", 0xFFFFFFFFu),
        row("ffffffff", "%x", 0xFFFFFFFFu),
        row("-2147483648", "%d", INT_MIN),
        row("   ab", "%5.2s", kAbc),
        row("A  ", "%-3c", 65),
        row("7   ", "%*d", -4, 7),
        row("007", "%.*d", 3, 7),
        row("%", "%%"),
        row("%", "%5%"),
        row("%y", "%ly"),
        row("70000", "%hd", 70000),
        row("abc%", "abc%"),
    };
}

// Cases that follow from the conversion rules: flags together, arguments for width and precision,
// base 8, characters, strings, qualifiers and unknown conversions.
std::vector<Row> derived_rows() {
    static const char *const kHello = "hello";
    return {
        // Flags together; '-' cancels '0', '+' wins over ' ', both act on unsigned conversions.
        row("+42  ", "%-+05d", 42),
        row(" 42", "% d", 42),
        row("-42", "% d", -42),
        row("+42", "%+ d", 42),
        row("+42", "% +d", 42),
        row("+0", "%+d", 0),
        row(" ff", "% x", 255),
        row("-0000007", "%08.3d", -7),
        row("+7  |", "%+-4d|", 7),
        row("-7", "%--d", -7),
        // Base 8 and the alternate forms.
        row("010", "%#o", 8),
        row("  010", "%#5o", 8),
        row("00010", "%#05o", 8),
        row("10", "%o", 8),
        row("37777777777", "%o", 0xFFFFFFFFu),
        row("0x0000ff", "%#08x", 255),
        row("    0xff", "%#8x", 255),
        row("0xff    ", "%#-8x", 255),
        row("0X00ABCDEF", "%#010X", 0xABCDEFu),
        row("abcdef", "%x", 0xABCDEFu),
        // %p: width 8 with zero padding only when no width is given; left-justify cancels the zeros.
        row("1234    ", "%-p", (void *)0x1234),
        row("0X001234", "%#p", (void *)0x1234),
        row("DEADBEEF", "%p", (void *)(uintptr_t)0xDEADBEEFu),
        // Width and precision from the arguments.
        row("   -3", "%*d", 5, -3),
        row("7   ", "%-*d", -4, 7),
        row("   007", "%*.*d", 6, 3, 7),
        row("7", "%.*d", -1, 7),
        row("7", "%.d", 7),
        row("", "%.*s", -1, kAbc),
        row("ab", "%.*s", 2, kAbc),
        row("1", "%*d", INT_MIN, 1),
        // Characters: width - 1 spaces, the low 8 bits of the word.
        row("    A", "%5c", 'A'),
        row("A", "%c", 0x141),
        row("A", "%0c", 'A'),
        // Strings: a precision longer than the text, widths on both sides.
        row("abc", "%.10s", kAbc),
        row("  abc", "%5.10s", kAbc),
        row("ab   |", "%-5s|", "ab"),
        row("hello", "%2s", kHello),
        row("", "%s", ""),
        // A precision bounds what is read: the text need not be terminated within reach.
        row("abc", "%.3s", kUnterminated),
        row("ab", "%.2s", kUnterminated),
        // Null pointers: %s prints "(null)", %n stores nothing.
        row("(null)", "%s", (const char *)nullptr),
        row("  (n", "%4.2s", (const char *)nullptr),
        row("ab", "ab%n", (int *)nullptr),
        // Qualifiers change nothing; only one is read.
        row("4294967295", "%lu", 0xFFFFFFFFu),
        row("ff", "%Lx", 255),
        row("%hd", "%hhd", 5),
        // Unknown conversions are reproduced without what was read before them.
        row("%y", "%-08.3y"),
        row("a%zb", "a%zb"),
        // One argument word per conversion, in order.
        row("1 two 3 4 5", "%d %s %c %x %o", 1, "two", '3', 4, 5),
        row("", ""),
    };
}

}  // namespace

TEST(Kprintf, ReferenceOutputs) {
    for (const Row &r : reference_rows()) expect_formats(r);
}

TEST(Kprintf, DerivedOutputs) {
    for (const Row &r : derived_rows()) expect_formats(r);
}

TEST(Kprintf, PercentNStoresTheCountSoFarAndOutputsNothing) {
    char buf[32];
    int at_start = -1, in_middle = -1, at_end = -1;
    const int n = call_kprintf(buf, "%nab%n%5dcd%n", &at_start, &in_middle, 42, &at_end);
    EXPECT_EQ(std::string(buf), "ab   42cd");
    EXPECT_EQ(n, 9);
    EXPECT_EQ(at_start, 0);
    EXPECT_EQ(in_middle, 2);
    EXPECT_EQ(at_end, 9);
}

TEST(KprintfBounded, CutsEveryReferenceOutputAtTheBound) {
    for (const Row &r : reference_rows()) expect_cut_everywhere(r);
}

TEST(KprintfBounded, CutsEveryDerivedOutputAtTheBound) {
    for (const Row &r : derived_rows()) expect_cut_everywhere(r);
}

TEST(KprintfBounded, LongStringAndWideFieldsAreCutMidway) {
    const std::string long_text(300, 'x');
    for (const Row &r : {
             row("xxxxxxxxx", "%s", long_text.c_str()),
             row("ab       ", "ab%200s", "cd"),
             row("         ", "%20d", 42),
             row("42       ", "%-20d", 42),
             row("-00000000", "%020d", -42),
             row("0x0000000", "%#020x", 255),
             row("         ", "%*d", INT_MAX, 1),
         }) {
        SCOPED_TRACE(r.fmt);
        char buf[16];
        std::memset(buf, kCanary, sizeof buf);
        EXPECT_EQ(r.run(buf, 10), 9);
        EXPECT_EQ(std::string(buf), r.want);
        for (size_t i = 10; i < sizeof buf; ++i) EXPECT_EQ(buf[i], kCanary) << "byte " << i;
    }
}

TEST(KprintfBounded, PercentNAfterTheCutGetsTheCountStored) {
    char buf[8];
    int count = -1;
    EXPECT_EQ(call_bounded(buf, 4, "abcdef%n", &count), 3);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(buf, "abc");
}

TEST(KprintfBounded, SizeZeroStoresNothingButStillWalksTheFormat) {
    char buf[4];
    std::memset(buf, kCanary, sizeof buf);
    int count = -1;
    EXPECT_EQ(call_bounded(buf, 0, "abc%n", &count), 0);
    EXPECT_EQ(count, 0);
    for (char c : buf) EXPECT_EQ(c, kCanary);
}

TEST(PxrPrint, FormatsIntoTheSharedBuffer) {
    EXPECT_EQ(PXR_Print("%s=%d", "x", 42), 4);
    EXPECT_STREQ(PXR_STDOUT, "x=42");
}

TEST(PxrPrint, TextLongerThanTheBufferIsCutToFit) {
    const std::string long_text(PXR_STDOUT_SIZE + 100, 'q');
    EXPECT_EQ(PXR_Print("%s%s", long_text.c_str(), "tail"), PXR_STDOUT_SIZE - 1);
    EXPECT_EQ(PXR_STDOUT[PXR_STDOUT_SIZE - 1], 0);
    EXPECT_EQ(std::string(PXR_STDOUT), long_text.substr(0, PXR_STDOUT_SIZE - 1));
}
