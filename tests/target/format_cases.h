/* The formatter's cases, one X(format, arguments...) each. The format_app image logs every case
   as one line through the App API's Log; the host test formats the same cases with the host
   build's kprintf and expects the same lines, so varargs and 32-bit division on ARM are checked
   against the host. Arguments are plain words: ints, unsigned, characters, strings, pointers. */
#ifndef STEERWELL_TEST_FORMAT_CASES_H
#define STEERWELL_TEST_FORMAT_CASES_H

#define STEERWELL_FORMAT_CASES(X)                                                   \
    X("%d", -5)                                                                     \
    X("%5d|%-5d|", 42, 42)                                                          \
    X("%05d", -42)                                                                  \
    X("%+u %+d %+d % d % d", 7, 0, -1, 5, -5)                                       \
    X("%#x %#X %#o %#x %#o", 255, 255, 0, 0, 8)                                     \
    X("%p|%8p|", (void *)0x1234, (void *)0x1234)                                    \
    X("%.3d %05.3d %.0d %.d", 7, 7, 0, 3)                                           \
    X("%u %x %X %o", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xDEADBEEFu, 0xFFFFFFFFu)            \
    X("%d %i %d", (int)0x80000000, 2147483647, -1000000007)                         \
    X("%u %u %u %u", 10u, 100000u, 3000000000u, 4000000009u)                        \
    X("%5.2s|%-3c|%s|%.1s|", "abc", 65, "", "xyz")                                  \
    X("%*d|%.*d|%-*d|", -4, 7, 3, 7, 3, 9)                                          \
    X("%% %5% %ly %hd %ld %Lu", 70000, -3, 12u)                                     \
    X("abc%")                                                                       \
    X("")                                                                           \
    X("%s=%d (%c) %x %u %o|%-4s|%#10x|%-#8o|", "key", -12345, 'z', 0xC0FFEE,        \
      3000000000u, 511, "ab", 0xABC, 0777)                                          \
    X("%d %d %d %d %d %d %d %d %d %d %s", 1, -2, 3, -4, 5, -6, 7, -8, 9, -10, "end") \
    X("%300d", 1)

#endif
