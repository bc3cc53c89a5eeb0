// UTF-16LE to UTF-8, shared by the default host services and the test host.
#pragma once

#include <stddef.h>

namespace qelasf_host {

// Bytes of UTF-8 that the conversion of byte_len bytes of UTF-16LE gives,
// terminator not included: what the output needs, exactly, less one.
size_t utf8_length(const unsigned char *in, size_t byte_len);

// Converts byte_len bytes of UTF-16LE into out (utf8_length(in, byte_len) + 1
// bytes) and terminates it; returns the length written. Decodes surrogate
// pairs, turns an unpaired surrogate into U+FFFD, stops at the first NUL code
// unit, ignores an odd trailing byte and never reads past byte_len.
size_t utf16le_to_utf8(const unsigned char *in, size_t byte_len, char *out);

// Bytes of output that the conversion of byte_len input bytes may need,
// terminator included: three per code unit.
constexpr size_t utf8_capacity(size_t byte_len) { return byte_len / 2 * 3 + 1; }

// Texts from this many input bytes on are counted before their block is
// taken, so that a long text costs what it needs rather than up to 1.5 times
// its UTF-16 size; shorter ones take the capacity and skip the extra pass.
constexpr size_t kCountedFrom = 1024;

// The converter of the host services: the text in a block taken from
// alloc(size); none when alloc gives none. A text of none converts as an
// empty one.
template <class Alloc>
char *utf16le_to_new_utf8(const char *text, size_t byte_len, Alloc &&alloc) {
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    if (!in) byte_len = 0;
    const size_t size = byte_len < kCountedFrom ? utf8_capacity(byte_len) : utf8_length(in, byte_len) + 1;
    char *out = static_cast<char *>(alloc(size));
    if (out) utf16le_to_utf8(in, byte_len, out);
    return out;
}

}  // namespace qelasf_host
