// Rules that every record handed out by qelasf_get_metainfos keeps, whatever
// the file held: shared by the fuzz target and the test suite. Reading a
// record with these functions touches every field and every text, so that a
// sanitizer sees a text that is not terminated or a link into freed memory.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "qelasf.h"

namespace qelasf_check {

struct Options {
    // A failed host allocation may leave a copied text none: a content
    // entry's name or value, a stream's texts.
    bool allocations_failed = false;
    // Bytes of the file; 0 = unknown. Bounds the length of the lists.
    uint64_t file_size = 0;
};

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
inline bool valid_utf8(const char *text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const unsigned c = *p;
        int extra;
        uint32_t cp, min;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = cp << 6 | (*p & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

namespace detail {

struct Reader {
    const Options &options;
    std::vector<std::string> problems;
    uint64_t sum = 0;  // every field goes in here, so that each one is read

    void fail(const std::string &what) { problems.push_back(what); }

    // Reads the whole text (strlen touches every byte up to the terminator).
    size_t text(const char *t) {
        if (!t) return 0;
        const size_t n = strlen(t);
        for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(t[i]);
        return n;
    }

    void flag(const char *what, unsigned v) {
        sum += v;
        if (v > 1) fail(std::string(what) + " is " + std::to_string(v) + ", not 0 or 1");
    }

    void mode(const char *what, const char *m) {
        text(m);
        if (m && strcmp(m, "vbr") != 0 && strcmp(m, "cbr") != 0)
            fail(std::string(what) + " is \"" + m + "\", not vbr or cbr");
    }

    // A text made of the characters in `allowed`, at most `longest` long.
    void shaped(const char *what, const char *t, size_t longest, const char *allowed) {
        const size_t n = text(t);
        if (!t) return;
        if (n == 0 || n > longest || strspn(t, allowed) != n)
            fail(std::string(what) + " \"" + t + "\" is not a " + std::to_string(longest) + "-character text of [" +
                 allowed + "]");
    }

    void name_text(const char *what, const char *t) {
        text(t);
        if (t && !valid_utf8(t)) fail(std::string(what) + " is not UTF-8");
    }

    // Lists are bounded by the file: a list longer than the file's bytes
    // means a loop made entries from nothing.
    size_t limit() const {
        return options.file_size ? static_cast<size_t>(options.file_size) + 16 : static_cast<size_t>(1) << 24;
    }
};

inline void read_fileinfo(Reader &r, const asf_fileinfo *f) {
    r.shaped("creation_date", f->creation_date, 10, "0123456789-");
    r.shaped("creation_time", f->creation_time, 8, "0123456789:");
    r.sum += static_cast<uint64_t>(f->file_size) + f->duration + f->max_bitrate + f->avg_bitrate;
    r.flag("encrypted", f->encrypted);
    r.flag("broadcast", f->broadcast);
    r.flag("seekable", f->seekable);
    r.mode("fileinfo bitrate_mode", f->bitrate_mode);
    if (f->file_size < 0) r.fail("file_size is negative");
}

inline void read_content(Reader &r, const asf_content *c) {
    size_t n = 0;
    for (; c; c = c->next) {
        if (++n > r.limit()) {
            r.fail("content list longer than the file");
            return;
        }
        if (!c->name && !r.options.allocations_failed) r.fail("content entry without a name");
        r.name_text("content name", c->name);
        const size_t len = r.text(c->value);
        if (!c->value) {
            if (!r.options.allocations_failed) r.fail("content entry without a value");
        } else if (len == 0) {
            r.fail(std::string("content entry \"") + (c->name ? c->name : "") + "\" with an empty value");
        }
    }
}

inline void stream_number(Reader &r, std::set<uint32_t> &seen, uint32_t number) {
    r.sum += number;
    if (number < 1 || number > 127) r.fail("stream number " + std::to_string(number) + " outside 1..127");
    if (!seen.insert(number).second) r.fail("stream number " + std::to_string(number) + " twice");
}

inline void read_streams(Reader &r, const asf_videostream *v, const asf_audiostream *a) {
    std::set<uint32_t> seen;
    size_t n = 0;
    for (; v; v = v->next) {
        if (++n > 128) {
            r.fail("more than 127 video and audio streams");
            return;
        }
        stream_number(r, seen, v->number);
        r.flag("video encrypted", v->encrypted);
        r.mode("video bitrate_mode", v->bitrate_mode);
        if (v->fourcc && r.text(v->fourcc) > 4) r.fail("fourcc longer than 4 characters");
        if (v->codec_name && r.text(v->codec_name) == 0) r.fail("empty video codec name");
        r.name_text("video codec_entry_name", v->codec_entry_name);
        r.sum += v->bitrate + v->width + v->height + v->bit_count + v->framerate;
    }
    for (; a; a = a->next) {
        if (++n > 128) {
            r.fail("more than 127 video and audio streams");
            return;
        }
        stream_number(r, seen, a->number);
        r.flag("audio encrypted", a->encrypted);
        r.mode("audio bitrate_mode", a->bitrate_mode);
        if (a->codec_name && r.text(a->codec_name) == 0) r.fail("empty audio codec name");
        r.name_text("audio codec_entry_name", a->codec_entry_name);
        r.sum += a->format_tag + a->bitrate + a->channels + a->bits_per_sample + a->samplerate;
        if (a->format_tag > 0xFFFF) r.fail("format tag wider than 16 bits");
    }
}

}  // namespace detail

// Every rule that the record breaks, as readable lines; empty when it keeps
// them all. `checksum`, when given, receives a sum over every field.
inline std::vector<std::string> record_problems(const asf_metainfos *record, const Options &options = {},
                                                uint64_t *checksum = nullptr) {
    detail::Reader r{options, {}, 0};
    if (!record) {
        r.fail("no record");
        return r.problems;
    }
    if (!record->fileinfo)
        r.fail("record without fileinfo");
    else
        detail::read_fileinfo(r, record->fileinfo);
    detail::read_content(r, record->content_list);
    detail::read_streams(r, record->video_streams, record->audio_streams);
    if (checksum) *checksum = r.sum;
    return r.problems;
}

// The record as text, every field but those that depend on the size on disk
// (file_size, avg_bitrate): two parses of the same header compare equal.
inline std::string describe(const asf_metainfos *record) {
    auto t = [](const char *s) { return s ? "\"" + std::string(s) + "\"" : std::string("none"); };
    auto u = [](uint64_t v) { return std::to_string(v); };
    std::string out;
    if (!record) return "no record";
    if (const asf_fileinfo *f = record->fileinfo) {
        out += "fileinfo date=" + t(f->creation_date) + " time=" + t(f->creation_time) + " duration=" + u(f->duration) +
               " encrypted=" + u(f->encrypted) + " broadcast=" + u(f->broadcast) + " seekable=" + u(f->seekable) +
               " mode=" + t(f->bitrate_mode) + " max_bitrate=" + u(f->max_bitrate) + "\n";
    }
    for (const asf_content *c = record->content_list; c; c = c->next)
        out += "content " + t(c->name) + "=" + t(c->value) + "\n";
    for (const asf_videostream *v = record->video_streams; v; v = v->next)
        out += "video #" + u(v->number) + " encrypted=" + u(v->encrypted) + " mode=" + t(v->bitrate_mode) +
               " fourcc=" + t(v->fourcc) + " codec=" + t(v->codec_name) + " entry=" + t(v->codec_entry_name) +
               " bitrate=" + u(v->bitrate) + " " + u(v->width) + "x" + u(v->height) + "x" + u(v->bit_count) +
               " fps=" + u(v->framerate) + "\n";
    for (const asf_audiostream *a = record->audio_streams; a; a = a->next)
        out += "audio #" + u(a->number) + " encrypted=" + u(a->encrypted) + " mode=" + t(a->bitrate_mode) +
               " tag=" + u(a->format_tag) + " codec=" + t(a->codec_name) + " entry=" + t(a->codec_entry_name) +
               " bitrate=" + u(a->bitrate) + " channels=" + u(a->channels) + " bits=" + u(a->bits_per_sample) +
               " rate=" + u(a->samplerate) + "\n";
    return out;
}

// The Object Size of the file's first object (the header object) when the
// bytes begin with one, else 0: how far a parse may read.
inline uint64_t declared_header_size(const uint8_t *data, size_t size) {
    if (size < 24) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | data[16 + i];
    return v;
}

// The furthest a parse of these bytes may read: the header object as its own
// size field gives it, and at least its 24-byte object header.
inline uint64_t read_limit(const uint8_t *data, size_t size) {
    const uint64_t declared = declared_header_size(data, size);
    return declared > 24 ? declared : 24;
}

// Bytes that one allocation may ask for beyond what the file still holds
// behind the stream's position: lengths up to 4096 bytes are read without
// asking the file, and the largest fixed record the library allocates is
// below 4 KiB as well.
constexpr uint64_t kAllocationSlack = 4096 + 64;

}  // namespace qelasf_check
