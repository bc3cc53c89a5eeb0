// UTF-16LE to UTF-8, shared by the default host services and the test host.
#pragma once

#include <stddef.h>

namespace qelasf_host {

// Bytes of output that the conversion of byte_len input bytes may need,
// terminator included.
constexpr size_t utf8_capacity(size_t byte_len) { return byte_len / 2 * 3 + 1; }

// Converts byte_len bytes of UTF-16LE into out (utf8_capacity(byte_len)
// bytes) and terminates it; returns the length written. Decodes surrogate
// pairs, turns an unpaired surrogate into U+FFFD, stops at the first NUL code
// unit, ignores an odd trailing byte and never reads past byte_len.
size_t utf16le_to_utf8(const unsigned char *in, size_t byte_len, char *out);

}  // namespace qelasf_host
