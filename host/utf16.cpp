#include "utf16.h"

#include <stdint.h>
#include <string.h>

#include <array>
#include <bit>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char *put_utf8(char *out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

uint32_t unit_at(const unsigned char *p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

size_t utf8_size(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Four units in a row that are ASCII other than NUL: the common case, which
// the decoder passes on as they are. Tested as one word in host order: every
// high byte 0 and low byte below 0x80 (a mask of the same byte pattern), and
// no 16-bit lane 0 (adding 0x7FFF sets a lane's top bit unless the lane is 0;
// a lane is at most 0x7F00 here, so nothing carries into the next one).
constexpr uint64_t kNotAscii = std::bit_cast<uint64_t>(
    std::array<unsigned char, 8>{0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF});
constexpr uint64_t kLaneTops = 0x8000800080008000;

bool four_ascii(const unsigned char *p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return (w & kNotAscii) == 0 && ((w + 0x7FFF7FFF7FFF7FFF) & kLaneTops) == kLaneTops;
}

// Hands the text to `sink` in order: sink.ascii4(p) for four ASCII units at
// p, sink.code_point(cp) for any other code point (surrogate pairs joined,
// unpaired surrogates as U+FFFD), up to the first NUL code unit or the last
// whole unit.
template <class Sink>
void decode(const unsigned char *in, size_t byte_len, Sink &sink) {
    const unsigned char *p = in;
    const unsigned char *const end = in + byte_len / 2 * 2;
    while (p != end) {
        if (end - p >= 8 && four_ascii(p)) {
            sink.ascii4(p);
            p += 8;
            continue;
        }
        uint32_t u = unit_at(p);
        p += 2;
        if (u == 0) return;
        if (is_high_surrogate(u) && p != end && is_low_surrogate(unit_at(p))) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit_at(p) - 0xDC00);
            p += 2;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            u = kReplacement;
        }
        sink.code_point(u);
    }
}

struct Counter {
    size_t bytes = 0;
    void ascii4(const unsigned char *) { bytes += 4; }
    void code_point(uint32_t cp) { bytes += utf8_size(cp); }
};

struct Writer {
    char *out;
    void ascii4(const unsigned char *p) {
        out[0] = static_cast<char>(p[0]);
        out[1] = static_cast<char>(p[2]);
        out[2] = static_cast<char>(p[4]);
        out[3] = static_cast<char>(p[6]);
        out += 4;
    }
    void code_point(uint32_t cp) { out = put_utf8(out, cp); }
};

}  // namespace

size_t qelasf_host::utf8_length(const unsigned char *in, size_t byte_len) {
    Counter counter;
    decode(in, byte_len, counter);
    return counter.bytes;
}

size_t qelasf_host::utf16le_to_utf8(const unsigned char *in, size_t byte_len, char *out) {
    Writer writer{out};
    decode(in, byte_len, writer);
    *writer.out = '\0';
    return static_cast<size_t>(writer.out - out);
}
