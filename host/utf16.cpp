#include "utf16.h"

#include <stdint.h>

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

uint32_t unit_at(const unsigned char *in, size_t i) { return in[2 * i] | static_cast<uint32_t>(in[2 * i + 1]) << 8; }

size_t utf8_size(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Hands each code point of the text to `emit`, in order: surrogate pairs
// joined, unpaired surrogates as U+FFFD, up to the first NUL code unit or the
// last whole unit.
template <class Emit>
void decode(const unsigned char *in, size_t byte_len, Emit &&emit) {
    const size_t units = byte_len / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit_at(in, i);
        if (u == 0) break;
        if (is_high_surrogate(u) && i + 1 < units && is_low_surrogate(unit_at(in, i + 1))) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit_at(in, i + 1) - 0xDC00);
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            u = kReplacement;
        }
        emit(u);
    }
}

}  // namespace

size_t qelasf_host::utf8_length(const unsigned char *in, size_t byte_len) {
    size_t n = 0;
    decode(in, byte_len, [&n](uint32_t cp) { n += utf8_size(cp); });
    return n;
}

size_t qelasf_host::utf16le_to_utf8(const unsigned char *in, size_t byte_len, char *out) {
    char *end = out;
    decode(in, byte_len, [&end](uint32_t cp) { end = put_utf8(end, cp); });
    *end = '\0';
    return static_cast<size_t>(end - out);
}
