// A test-side ASF writer: builds objects by GUID with their sizes worked out,
// with knobs to lie about sizes and counts, and writes files to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace asfw {

using Bytes = std::vector<uint8_t>;

struct Guid {
    uint8_t bytes[16];
};
// "75B22630-668E-11CF-A6D9-00AA0062CE6C" in file byte order.
Guid guid(const std::string &text);

namespace ids {
extern const Guid header, content_description, extended_content_description, header_extension, metadata,
    metadata_library, stream_properties, stream_bitrate_properties, file_properties, audio_media, video_media,
    command_media, codec_list, content_branding, extended_stream_properties, content_encryption,
    extended_content_encryption, padding, data, unknown;
}

// Little-endian field builder.
class Buf {
public:
    Buf &u8(uint8_t v);
    Buf &u16(uint16_t v);
    Buf &u32(uint32_t v);
    Buf &u64(uint64_t v);
    Buf &guid(const Guid &g);
    Buf &bytes(const Bytes &b);
    Buf &bytes(const std::string &b);  // raw bytes of the text, no terminator
    Buf &zeros(size_t n);
    // UTF-8 text as UTF-16LE code units (no terminator unless given in text).
    Buf &utf16(const std::string &utf8);
    const Bytes &data() const { return b_; }
    operator const Bytes &() const { return b_; }
    size_t size() const { return b_.size(); }

private:
    Bytes b_;
};

// UTF-8 to UTF-16LE bytes; with_nul appends a NUL code unit.
Bytes utf16(const std::string &utf8, bool with_nul = false);

// One object: GUID, size (worked out unless given) and payload.
Bytes object(const Guid &id, const Bytes &payload, std::optional<uint64_t> size = {});

// The header object around its children; count and size are worked out
// unless given. The reserved bytes are 01 02.
Bytes header(const std::vector<Bytes> &children, std::optional<uint32_t> count = {},
             std::optional<uint64_t> size = {});

// A header extension object; the data size is worked out unless given.
Bytes header_extension(const std::vector<Bytes> &children, std::optional<uint32_t> data_size = {},
                       std::optional<uint64_t> size = {});

Bytes concat(const std::vector<Bytes> &parts);

// ---- typed objects --------------------------------------------------------------

struct FileProps {
    uint64_t file_size = 0;
    uint64_t creation_date = 0;  // 100-ns units since 1601
    uint64_t packets = 0;
    uint64_t play_duration = 0;  // 100-ns units
    uint64_t send_duration = 0;
    uint64_t preroll = 0;        // ms
    uint32_t flags = 2;          // seekable
    uint32_t min_packet = 3200, max_packet = 3200;
    uint32_t max_bitrate = 128000;
    Bytes trailing;              // bytes after Maximum Bitrate
};
Bytes file_properties(const FileProps &p);

// Content description: the five texts as UTF-8, written as UTF-16LE with a
// NUL code unit each (as encoders do) unless raw lengths are wanted.
struct ContentDesc {
    std::string title, author, copyright, description, rating;
    bool nul_terminated = true;
};
Bytes content_description(const ContentDesc &d, const Bytes &trailing = {});

// One typed attribute value.
struct Attr {
    std::string name;       // UTF-8; written as UTF-16LE with a NUL
    uint16_t type = 0;      // 0 string, 1 bytes, 2 bool, 3 dword, 4 qword, 5 word, 6 guid
    Bytes value;            // raw value bytes
    uint16_t stream = 0;    // metadata objects only
    uint16_t language = 0;  // metadata library only
    std::optional<uint32_t> length;  // declared value length, when lying
};
Attr text_attr(const std::string &name, const std::string &value);  // NUL-terminated UTF-16LE
Attr dword_attr(const std::string &name, uint32_t v);
Attr qword_attr(const std::string &name, uint64_t v);
Attr word_attr(const std::string &name, uint16_t v);
Attr bool_attr(const std::string &name, uint32_t v, int bytes = 4);

Bytes extended_content_description(const std::vector<Attr> &attrs, std::optional<uint16_t> count = {},
                                   const Bytes &trailing = {});
Bytes metadata(const std::vector<Attr> &attrs, std::optional<uint16_t> count = {}, const Bytes &trailing = {});
Bytes metadata_library(const std::vector<Attr> &attrs, std::optional<uint16_t> count = {},
                       const Bytes &trailing = {});

struct WaveFormat {
    uint16_t format_tag = 0x0161, channels = 2;
    uint32_t samples_per_sec = 44100, avg_bytes_per_sec = 16000;
    uint16_t block_align = 0x0800, bits_per_sample = 16;
    Bytes extra;  // cbSize is written with its length
};
struct BitmapFormat {
    uint32_t encoded_width = 320, encoded_height = 240;
    uint32_t bi_size = 40, width = 320, height = 240;
    uint16_t bit_count = 24;
    std::string fourcc = "WMV3";  // 4 bytes written, padded with zeros
    Bytes codec_data;             // after the 40-byte BITMAPINFOHEADER
    std::optional<uint16_t> format_data_size;  // lie about it
};
struct StreamProps {
    uint16_t number = 1;
    bool encrypted = false;
    Bytes error_correction;  // Error Correction Data after the type data
};
Bytes audio_stream(const StreamProps &s, const WaveFormat &w);
Bytes video_stream(const StreamProps &s, const BitmapFormat &b);
// A stream of another media type (command media) with opaque type data.
Bytes other_stream(const StreamProps &s, const Guid &type, const Bytes &type_data);
// The raw payload of a stream properties object, for truncation tests.
Bytes stream_payload(const Guid &type, uint16_t flags, const Bytes &type_data, const Bytes &error_correction = {});

struct BitrateRecord {
    uint16_t flags;
    uint32_t bitrate;
};
Bytes stream_bitrate_properties(const std::vector<BitrateRecord> &records, std::optional<uint16_t> count = {});

struct ExtStreamProps {
    uint16_t number = 1;
    uint32_t data_bitrate = 64000;
    uint64_t time_per_frame = 0;
    Bytes trailing;  // stream names, payload extension systems, ...
};
Bytes extended_stream_properties(const ExtStreamProps &e);

struct CodecEntry {
    uint16_t type = 2;           // 1 video, 2 audio
    std::string name, description;  // UTF-8; lengths are in code units, no NUL added
    Bytes info;
    std::optional<uint16_t> name_units, description_units, info_length;  // lie about lengths
};
Bytes codec_list(const std::vector<CodecEntry> &entries, std::optional<uint32_t> count = {},
                 const Bytes &trailing = {});

// A minimal data object as it follows a header, without packets.
Bytes data_object();

// A file with these bytes that removes itself when the object goes away.
class TempFile {
public:
    explicit TempFile(const Bytes &content, const std::string &suffix = ".wma");
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace asfw
