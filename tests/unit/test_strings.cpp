// The string helpers: equality, searching for a byte and for a text, length.
#include <gtest/gtest.h>

#include <string>

#include "vexla.h"

// Runs the string helpers over small tables of inputs and expected results, with a trace naming
// the failing row. Searches return a zero-based byte index, or -1 when nothing is found, and an
// empty pattern counts as not found even in an empty text.
TEST(StrCmp, EqualOnlyWhenSameBytesAndSameLength) {
    struct Case {
        const char *a, *b;
        bool equal;
    };
    // The prefix pairs are tried both ways round, so stopping at the end of either string alone
    // would fail. The last pair differs in the top bit alone.
    for (const Case &c : {
             Case{"ab", "abc", false},
             Case{"abc", "ab", false},
             Case{"", "", true},
             Case{"abc", "abc", true},
             Case{"abc", "abd", false},
             Case{"", "a", false},
             Case{"a", "", false},
             Case{"\xff", "\x7f", false},
         }) {
        SCOPED_TRACE(std::string("\"") + c.a + "\" vs \"" + c.b + "\"");
        EXPECT_EQ(PXR_Str_Cmp(c.a, c.b), c.equal);
    }
}

TEST(StrCpos, IndexOfTheFirstMatchingByte) {
    struct Case {
        const char *text;
        char c;
        int index;
    };
    // The literal with \xe9 is split because the following b is a hex digit and would be read as
    // part of the escape.
    for (const Case &c : {
             Case{"hello", 'l', 2},
             Case{"hello", 'h', 0},
             Case{"hello", 'o', 4},
             Case{"hello", 'z', -1},
             Case{"hello", 0, -1},  // the terminator is never matched
             Case{"", 'a', -1},
             Case{"a\xe9" "b", '\xe9', 1},
         }) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" for " + std::to_string((int)c.c));
        EXPECT_EQ(PXR_Str_Cpos(c.text, c.c), c.index);
    }
}

TEST(StrPos, IndexOfTheFirstWholeOccurrence) {
    struct Case {
        const char *text, *pattern;
        int index;
    };
    // In "aab" the match begun at 0 fails at its second byte, and the search must resume at 1.
    for (const Case &c : {
             Case{"hello", "llo", 2},
             Case{"hello", "lol", -1},
             Case{"hello", "", -1},
             Case{"hello", "hello", 0},
             Case{"hello", "o", 4},
             Case{"hello", "hello!", -1},  // a partial match that runs into the end
             Case{"hello", "lo!", -1},
             Case{"aab", "ab", 1},         // a failed partial match does not skip the next start
             Case{"abab", "ab", 0},
             Case{"", "a", -1},
             Case{"", "", -1},
         }) {
        SCOPED_TRACE(std::string("\"") + c.pattern + "\" in \"" + c.text + "\"");
        EXPECT_EQ(PXR_Str_Pos(c.text, c.pattern), c.index);
    }
}

TEST(StrLength, BytesBeforeTheTerminator) {
    EXPECT_EQ(PXR_Str_Length(""), 0);
    EXPECT_EQ(PXR_Str_Length("abc"), 3);
    // The literal holds more bytes after the embedded zero, but counting stops there.
    EXPECT_EQ(PXR_Str_Length("ab\0cd"), 2);
    const std::string long_text(1000, 'x');
    EXPECT_EQ(PXR_Str_Length(long_text.c_str()), 1000);
}
