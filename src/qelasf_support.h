// Building blocks shared by the library's sources: tagged allocation, owned
// texts, little-endian field access, bounded skips and O(1) list appends.
// Everything here is header-only, needs no C++ runtime and is hidden from
// the shared object's exports.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qelasf_host.h"
#include "qelasf_intern.h"

namespace qelasf {

// Codes of asf_read_bytes, which every bounded read goes through. Fixed
// skips inside an object fail with the first one when the object is too
// short to hold them, so that no counter ever wraps below zero.
namespace read_code {
constexpr int kCounterTooSmall = -192;
constexpr int kShortRead = -195;
}  // namespace read_code

// ---- allocation --------------------------------------------------------

template <class T>
inline T *alloc_zeroed(const char *tag, int line) {
    return static_cast<T *>(slab_dcalloc(1, sizeof(T), tag, line));
}

inline void release(void *block, const char *tag, int line) {
    if (block) slab_cbcontext_free(block, tag, line);
}

// Releases the text in *slot, if any, and leaves none there.
inline void release_text(char **slot, const char *tag, int line) {
    if (*slot) {
        slab_cbcontext_free(*slot, tag, line);
        *slot = nullptr;
    }
}

// A text slot that the current scope owns. Whatever it still holds when the
// scope ends is released with the line given at construction, so that every
// failure path lets go of it without a ladder of releases.
class OwnedText {
public:
    OwnedText(const char *tag, int release_line) : tag_(tag), release_line_(release_line) {}
    ~OwnedText() { reset(release_line_); }
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;

    char **slot() { return &text_; }
    char *get() const { return text_; }
    explicit operator bool() const { return text_ != nullptr; }
    // Releases the text now, with the line of this particular release.
    void reset(int line) { release_text(&text_, tag_, line); }

private:
    char *text_ = nullptr;
    const char *tag_;
    int release_line_;
};

// The buffer the entry point gives its stream; skips up to this length read
// through it instead of seeking. 8 KiB holds the whole header of most files.
constexpr size_t kStreamBufferSize = 8192;

// ---- byte order ----------------------------------------------------------

inline void to_host(uint8_t &) {}
inline void to_host(uint16_t &v) { swap_bytes_u16(&v); }
inline void to_host(uint32_t &v) { swap_bytes_u32(&v); }
inline void to_host(uint64_t &v) { swap_bytes_u64(&v); }

// The little-endian field of type T at p, in host order.
template <class T>
inline T load_le(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    to_host(v);
    return v;
}

// Reads one little-endian integer field against the remaining counter.
template <class T>
inline int read_le(FILE *stream, T &out, uint32_t *remaining) {
    T v{};
    const int rc = asf_read_bytes(stream, &v, sizeof v, remaining);
    if (rc != 0) return rc;
    to_host(v);
    out = v;
    return 0;
}

// Skips a fixed field that must lie inside the object. The skip's own result
// is not looked at (a seek past the end of the file succeeds anyway and the
// next read meets the end); an object too short for the field fails like a
// read that finds too few bytes left.
inline int skip_field(FILE *stream, uint32_t length, uint32_t *remaining) {
    if (*remaining < length) return read_code::kCounterTooSmall;
    (void)asf_skip_bytes(stream, length);
    *remaining -= length;
    return 0;
}

// Skips whatever the counter still holds; the result is not looked at.
inline void skip_rest(FILE *stream, uint32_t *remaining) {
    (void)asf_skip_bytes(stream, *remaining);
    *remaining = 0;
}

// False when the file certainly ends before `length` more bytes, so that a
// length read from the file is checked before anything is allocated for it.
// Small lengths are let through unchecked: the read itself finds the end.
bool file_holds(FILE *stream, uint32_t length);

// Writes v in unsigned decimal into out (size bytes, terminator included),
// keeping the leading digits when it does not fit, as snprintf does.
inline void format_decimal(char *out, size_t size, uint64_t v) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    size_t i = 0;
    for (; i < n && i + 1 < size; ++i) out[i] = digits[n - 1 - i];
    if (size > 0) out[i] = '\0';
}

// Writes v (below 10^width) as exactly `width` decimal digits, zero-padded;
// no terminator. For the fixed fields of dates and times.
inline char *put_digits(char *out, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
    return out + width;
}

// ---- lists ---------------------------------------------------------------

// Appends to a singly linked list in amortised O(1): keeps the link that the
// next entry goes into and moves past entries appended behind its back.
template <class Node>
class ListTail {
public:
    explicit ListTail(Node **head) : link_(head) {}
    void append(Node *node) {
        while (*link_) link_ = &(*link_)->next;
        node->next = nullptr;
        *link_ = node;
        link_ = &node->next;
    }

private:
    Node **link_;
};

using ContentList = ListTail<asf_content>;
using CodecList = ListTail<asf_codec>;

// The working stream list of one call, with an index by stream number once
// the list grows, so that finding a stream stays cheap with thousands of them.
class StreamTable {
public:
    explicit StreamTable(asf_stream **head);
    ~StreamTable();
    StreamTable(const StreamTable &) = delete;
    StreamTable &operator=(const StreamTable &) = delete;

    // The record with this number, created and appended if there is none;
    // none when it cannot be allocated (logged).
    asf_stream *find_or_create(uint32_t number);
    asf_stream *head() const { return *head_; }

private:
    static constexpr uint32_t kPageBits = 8;
    static constexpr uint32_t kPageSize = 1u << kPageBits;
    static constexpr uint32_t kPageCount = 65536u >> kPageBits;
    static constexpr uint32_t kIndexFrom = 8;  // records before an index pays off

    asf_stream *find(uint32_t number);
    void index(asf_stream *record);
    void build_index();

    asf_stream **head_;
    ListTail<asf_stream> tail_;
    uint32_t count_ = 0;
    bool indexed_ = false;
    asf_stream **pages_[kPageCount] = {};
};

// ---- internal forms of the parsers ------------------------------------------
// The exported asf_parse_* functions take the heads of the lists; the header
// walk calls these forms, which keep one tail (and one stream index) per list
// for the whole call.

int parse_content_description(FILE *stream, uint32_t size, ContentList &content);
int parse_extended_content_description(FILE *stream, uint32_t size, ContentList &content);
int parse_metadata_object(FILE *stream, uint32_t size, ContentList &content);
int parse_metadata_library_object(FILE *stream, uint32_t size, ContentList &content);
int parse_stream_properties(FILE *stream, uint32_t size, StreamTable &streams);
int parse_stream_bitrate_properties(FILE *stream, uint32_t size, StreamTable &streams);
int parse_extended_stream_properties(FILE *stream, uint32_t size, StreamTable &streams);
int parse_codec_list(FILE *stream, uint32_t size, CodecList &codecs);

// Public stream records from a working record and the codec entry at the
// same position (none when the codec list is shorter).
void add_video_stream(ListTail<asf_videostream> &list, const asf_stream &stream, const asf_codec *entry);
void add_audio_stream(ListTail<asf_audiostream> &list, const asf_stream &stream, const asf_codec *entry);

}  // namespace qelasf
