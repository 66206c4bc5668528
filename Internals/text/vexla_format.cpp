// The text formatter: kprintf, its bounded variant, PXR_Print and the shared buffer.
//
// NOTES
// - One formatter core writes through a Sink that stores a character only while it is below its
//   limit. kprintf is the core with no limit (its caller owns the buffer); kprintf_bounded keeps
//   size - 1 characters for the terminator. Past the limit the core goes on reading the format and
//   the arguments, so %n and the returned count both give the characters actually stored.
// - Every numeric and character conversion takes one 32-bit argument word. %s, %p and %n take a
//   pointer-sized one: the same word on the robot, a whole address on the host. %p prints the low
//   32 bits of it.
// - Widths and precisions may be anything a format or an argument says (%*d with -2147483648, a
//   width that skip_atoi wraps): field arithmetic is done in 64 bits so it cannot overflow, and
//   padding stops as soon as the sink is full, so a huge width in a bounded call costs nothing.
// - A null %s prints "(null)" and a null %n stores nothing: both are outside the formatter's
//   contract, and reading or writing address 0 would fault on the host and read the vectors on the
//   robot.
// - With a precision, %s reads no further into the text than the precision: a text cut by a
//   precision need not be terminated within reach.
#include "vexla.h"

extern "C" {

char PXR_STDOUT[PXR_STDOUT_SIZE];

}  // extern "C"

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(kUpperDigits) == 37 && sizeof(kLowerDigits) == 37, "36 digits and the terminator");
constexpr int kHexPrefixLetter = 33;  // 'X' or 'x'

// 32 digits in base 2 is the most a 32-bit value needs.
constexpr int kDigitsSize = 36;

struct Sink {
    char *buf;
    uint32 stored;
    uint32 limit;  // characters that may be stored, terminator not counted

    bool full() const { return stored >= limit; }
    void put(char c) {
        if (stored < limit) buf[stored++] = c;
    }
    // n copies of c (nothing when n <= 0); stops early once nothing more can be stored.
    void fill(char c, int64_t n) {
        for (; n > 0 && !full(); --n) put(c);
    }
};

// The run of decimal digits at *s, value * 10 + digit in 32-bit arithmetic (it wraps, unchecked).
int skip_atoi(const char **s) {
    uint32 value = 0;
    while (**s >= '0' && **s <= '9') {
        value = value * 10u + (uint32)(**s - '0');
        ++*s;
    }
    return (int)value;
}

// One integer in the given base, field width size, at least precision digits, flags type.
// Returns false, writing nothing, for a base outside 2 to 36.
bool number(Sink &out, int num, int base, int size, int precision, int type) {
    const char *digits = (type & FLAG_LOWER) ? kLowerDigits : kUpperDigits;
    if (type & FLAG_LEFT) type &= ~FLAG_ZERO_PAD;
    if (base < 2 || base > 36) return false;
    const char pad = (type & FLAG_ZERO_PAD) ? '0' : ' ';

    char sign = 0;
    uint32 magnitude = (uint32)num;
    if ((type & FLAG_SIGNED) && num < 0) {
        sign = '-';
        magnitude = 0u - magnitude;  // the most negative value has magnitude 2147483648
    } else if (type & FLAG_PLUS) {
        sign = '+';
    } else if (type & FLAG_SPACE) {
        sign = ' ';
    }

    int64_t width = size;
    if (sign) --width;
    if (type & FLAG_ALTERNATE) {
        if (base == 16) width -= 2;
        else if (base == 8) width -= 1;
    }

    char tmp[kDigitsSize];
    int count = 0;
    if (magnitude == 0) {
        tmp[count++] = '0';
    } else {
        while (magnitude != 0) {
            tmp[count++] = digits[magnitude % (uint32)base];
            magnitude /= (uint32)base;
        }
    }

    int64_t prec = precision;
    if (count > prec) prec = count;
    width -= prec;

    if (!(type & (FLAG_ZERO_PAD | FLAG_LEFT))) {
        out.fill(' ', width);
        width = 0;
    }
    if (sign) out.put(sign);
    if (type & FLAG_ALTERNATE) {
        if (base == 8) {
            out.put('0');
        } else if (base == 16) {
            out.put('0');
            out.put(digits[kHexPrefixLetter]);
        }
    }
    if (!(type & FLAG_LEFT)) {
        out.fill(pad, width);
        width = 0;
    }
    out.fill('0', prec - count);
    while (count > 0) out.put(tmp[--count]);
    out.fill(' ', width);
    return true;
}

// Length of s, looking at no more than max bytes (max < 0: no limit).
int64_t text_length(const char *s, int64_t max) {
    if (max < 0) return PXR_Str_Length(s);
    int64_t n = 0;
    while (n < max && s[n] != 0) ++n;
    return n;
}

int format(Sink &out, const char *fmt, va_list args) {
    for (; *fmt != 0; ++fmt) {
        if (*fmt != '%') {
            out.put(*fmt);
            continue;
        }

        int flags = 0;
        for (;;) {
            ++fmt;
            if (*fmt == '-') flags |= FLAG_LEFT;
            else if (*fmt == '+') flags |= FLAG_PLUS;
            else if (*fmt == ' ') flags |= FLAG_SPACE;
            else if (*fmt == '#') flags |= FLAG_ALTERNATE;
            else if (*fmt == '0') flags |= FLAG_ZERO_PAD;
            else break;
        }

        int width = -1;
        if (*fmt >= '0' && *fmt <= '9') {
            width = skip_atoi(&fmt);
        } else if (*fmt == '*') {
            ++fmt;
            width = va_arg(args, int);
            if (width < 0) {
                width = (int)(0u - (uint32)width);  // -2147483648 stays negative: no padding
                flags |= FLAG_LEFT;
            }
        }

        int precision = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt >= '0' && *fmt <= '9') {
                precision = skip_atoi(&fmt);
            } else if (*fmt == '*') {
                ++fmt;
                precision = va_arg(args, int);
            }
            if (precision < 0) precision = 0;
        }

        if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L') ++fmt;  // every argument is one word

        int base = 10;
        switch (*fmt) {
        case 'c': {
            const char c = (char)(uint8)va_arg(args, unsigned int);
            if (!(flags & FLAG_LEFT)) out.fill(' ', (int64_t)width - 1);
            out.put(c);
            if (flags & FLAG_LEFT) out.fill(' ', (int64_t)width - 1);
            continue;
        }
        case 's': {
            const char *s = (const char *)va_arg(args, void *);
            if (s == nullptr) s = "(null)";
            const int64_t len = text_length(s, precision);
            if (!(flags & FLAG_LEFT)) out.fill(' ', width - len);
            for (int64_t i = 0; i < len && !out.full(); ++i) out.put(s[i]);
            if (flags & FLAG_LEFT) out.fill(' ', width - len);
            continue;
        }
        case 'p':
            if (width == -1) {
                width = 8;
                flags |= FLAG_ZERO_PAD;
            }
            number(out, (int)(uint32)(uintptr_t)va_arg(args, void *), 16, width, precision, flags);
            continue;
        case 'n': {
            int *where = (int *)va_arg(args, void *);
            if (where != nullptr) *where = (int)out.stored;
            continue;
        }
        case 'o':
            base = 8;
            break;
        case 'x':
            flags |= FLAG_LOWER;
            base = 16;
            break;
        case 'X':
            base = 16;
            break;
        case 'd':
        case 'i':
            flags |= FLAG_SIGNED;
            break;
        case 'u':
            break;
        default:
            // Unknown conversions are reproduced without what was read before them.
            if (*fmt != '%') out.put('%');
            if (*fmt == 0) return (int)out.stored;
            out.put(*fmt);
            continue;
        }
        number(out, (int)va_arg(args, unsigned int), base, width, precision, flags);
    }
    return (int)out.stored;
}

}  // namespace

extern "C" {

int kprintf(char *buf, const char *fmt, va_list args) {
    Sink out{buf, 0, 0xFFFFFFFFu};
    const int count = format(out, fmt, args);
    buf[count] = 0;
    return count;
}

int kprintf_bounded(char *buf, uint32 size, const char *fmt, va_list args) {
    // Size 0: the format is still walked (a %n stores 0), but not even a terminator fits.
    Sink out{buf, 0, size == 0 ? 0 : size - 1};
    const int count = format(out, fmt, args);
    if (size != 0) buf[count] = 0;
    return count;
}

int PXR_Print(String string, ...) {
    va_list args;
    va_start(args, string);
    const int count = kprintf_bounded(PXR_STDOUT, PXR_STDOUT_SIZE, string, args);
    va_end(args);
    return count;
}

}  // extern "C"
