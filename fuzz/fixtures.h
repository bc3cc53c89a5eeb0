// Files made with the test-side writer that reach every parser and every
// allocation site of the library, and small hostile shapes: the seeds of the
// fuzz target and the subjects of the test suite's fault injection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asf_writer.h"

namespace qelasf_fixtures {

using asfw::Attr;
using asfw::Buf;
using asfw::Bytes;
using asfw::concat;
using asfw::header;
using asfw::header_extension;
using asfw::object;
namespace ids = asfw::ids;

// Every parser, every attribute type, a header extension with metadata,
// metadata library and extended stream properties, a codec list that pairs
// with the streams, an encryption object and an unknown one.
inline Bytes every_parser() {
    asfw::FileProps fp;
    fp.creation_date = 116444736000000000ull + 1234567890ull * 10000000ull;
    fp.play_duration = 1234567890;
    fp.preroll = 3000;
    asfw::ContentDesc cd{"Title", "Author", "Copyright", "Comment", "", true};
    Attr picture{"WM/Picture", 1, {0x61, 0x62, 0x63}};
    Attr guid_value{"WM/MediaClassPrimaryID", 6, Bytes(16, 0x11)};
    Attr big_bytes{"Big", 1, Bytes(5000, 0x55)};  // longer than 4096: skipped
    Attr odd_bool{"OddBool", 2, Bytes(3, 1)};     // neither 2 nor 4 bytes: skipped
    Attr in_stream = asfw::text_attr("WM/StreamText", "meta");
    in_stream.stream = 1;
    Attr in_language = asfw::dword_attr("WM/Language", 9);
    in_language.language = 1;
    const std::vector<Attr> attributes = {asfw::text_attr("WM/AlbumTitle", "Album"),
                                          picture,
                                          asfw::bool_attr("IsVBR", 1, 4),
                                          asfw::bool_attr("Short", 1, 2),
                                          asfw::dword_attr("WM/TrackNumber", 7),
                                          asfw::qword_attr("WM/Q", 1ull << 40),
                                          asfw::word_attr("WM/W", 5),
                                          guid_value,
                                          big_bytes,
                                          odd_bool};
    asfw::ExtStreamProps esp1, esp2;
    esp1.number = 1;
    esp2.number = 2;
    esp2.time_per_frame = 400000;
    asfw::StreamProps audio, video;
    audio.number = 1;
    video.number = 2;
    return concat({header({
                       asfw::file_properties(fp),
                       asfw::content_description(cd),
                       asfw::extended_content_description(attributes),
                       header_extension({asfw::metadata({in_stream, asfw::word_attr("WM/MW", 3)}),
                                         asfw::metadata_library({in_language, asfw::qword_attr("WM/MQ", 5)}),
                                         asfw::extended_stream_properties(esp1), asfw::extended_stream_properties(esp2),
                                         object(ids::padding, Bytes(10, 0))}),
                       asfw::codec_list({{2, "Windows Media Audio 9.2", "128 kbps, 44 kHz, stereo 1-pass CBR", {}},
                                         {1, "Windows Media Video 9", "Professional VBR", {}}}),
                       asfw::audio_stream(audio, {}),
                       asfw::video_stream(video, {}),
                       asfw::stream_bitrate_properties({{1, 128000}, {2, 500000}, {3, 1000}}),
                       object(ids::content_encryption, Bytes(8, 0)),
                       object(ids::unknown, Bytes(7, 0xEE)),
                   }),
                   asfw::data_object()});
}

// Codec descriptions that take every way to a bit rate mode, and more
// streams than the stream index starts at.
inline Bytes codec_texts() {
    std::vector<Bytes> children;
    children.push_back(asfw::codec_list({
        {2, "Windows Media Audio 9", "VBR Quality 90, 44 kHz, 2 channel 24 bit 1-pass VBR", {}},
        {2, "A1", "xvbrx", {}},
        {2, "Audio Three", "CBR", {}},
        {1, "Video", "", {}},
        {2, "Audio Five", "64 kbps, 22 kHz, mono", {}},
    }));
    for (uint16_t n = 1; n <= 9; ++n) {
        asfw::StreamProps s;
        s.number = n;
        s.encrypted = n == 9;
        asfw::WaveFormat w;
        w.format_tag = n % 2 ? 0x0161 : 0x7A21;  // a known and an unknown tag
        children.push_back(asfw::audio_stream(s, w));
    }
    asfw::StreamProps v;
    v.number = 10;
    asfw::BitmapFormat b;
    b.fourcc = "ZZZZ";
    children.push_back(asfw::video_stream(v, b));
    children.push_back(asfw::stream_bitrate_properties({{11, 5}, {1, 64000}}));
    return concat({header(children), asfw::data_object()});
}

// Objects of the header extension that are only object headers, and one
// that is smaller than an object header.
inline Bytes empty_extension_children() {
    return concat(
        {header({header_extension({object(ids::unknown, {}), object(ids::padding, {}), object(ids::unknown, {}, 0)})}),
         asfw::data_object()});
}

// Texts with unpaired surrogates, a reversed pair and an odd length.
inline Bytes surrogates() {
    const Bytes lone_high = Buf().u16(0x41).u16(0xD800).u16(0x42).u16(0);
    const Bytes lone_low = Buf().u16(0xDC00).u16(0x41);
    const Bytes reversed = Buf().u16(0xDE00).u16(0xD83D);
    const Bytes odd = Buf().u16(0x41).u8(0x42);
    Buf ecd;
    ecd.u16(3);
    ecd.u16(static_cast<uint16_t>(lone_high.size()))
        .bytes(lone_high)
        .u16(0)
        .u16(static_cast<uint16_t>(lone_low.size()));
    ecd.bytes(lone_low);
    ecd.u16(static_cast<uint16_t>(reversed.size())).bytes(reversed).u16(0).u16(static_cast<uint16_t>(odd.size()));
    ecd.bytes(odd);
    ecd.u16(static_cast<uint16_t>(odd.size())).bytes(odd).u16(0).u16(static_cast<uint16_t>(reversed.size()));
    ecd.bytes(reversed);
    const Bytes cd = Buf().u16(static_cast<uint16_t>(lone_high.size())).u16(0).u16(0).u16(0).u16(0).bytes(lone_high);
    return concat({header({object(ids::content_description, cd), object(ids::extended_content_description, ecd),
                           asfw::codec_list({{2,
                                              "\xED\xA0\x80"
                                              "abc",
                                              "\xED\xB0\x80 VBR",
                                              {}}})}),
                   asfw::data_object()});
}

// A file properties object shorter than its fields.
inline Bytes short_file_properties() {
    return concat({header({object(ids::file_properties, Bytes(40, 0x7F))}), asfw::data_object()});
}

// File properties with the largest durations and dates.
inline Bytes limits_of_file_properties() {
    asfw::FileProps p;
    p.play_duration = UINT64_MAX;
    p.preroll = UINT64_MAX - 1;
    p.creation_date = UINT64_MAX;
    p.max_bitrate = UINT32_MAX;
    asfw::FileProps q = p;
    q.preroll = 0;
    return concat({header({asfw::file_properties(p), asfw::file_properties(q)}), asfw::data_object()});
}

// A header object of almost 4 GiB around a metadata record whose value
// claims almost all of it; the file ends after the record's name.
inline Bytes claimed_metadata_value(uint16_t type) {
    const uint64_t header_size = 0xFFFFFFFFu, ext_size = header_size - 30, md_size = ext_size - 46;
    const uint32_t value_length = static_cast<uint32_t>(md_size - 24 - 2 - 12 - 2);
    const Bytes md =
        object(ids::metadata, Buf().u16(1).u16(0).u16(0).u16(2).u16(type).u32(value_length).u16(0), md_size);
    Buf ext;
    ext.guid(ids::header_extension).u64(ext_size).zeros(16).u16(6).u32(static_cast<uint32_t>(md_size)).bytes(md);
    Buf b;
    b.guid(ids::header).u64(header_size).u32(1).u8(1).u8(2).bytes(ext);
    return b;
}

// A codec list that counts more entries than it holds.
inline Bytes codec_count_beyond_entries() {
    const Bytes one = Buf().u16(2).u16(3).utf16("abc").u16(0).u16(0);
    return concat(
        {header({object(ids::codec_list, concat({Buf().zeros(16).u32(0xFFFFFFFFu), one}))}), asfw::data_object()});
}

// Extended stream properties for 300 stream numbers, some of them twice, and
// bit rates for numbers that no other object names.
inline Bytes many_stream_numbers() {
    std::vector<Bytes> ext;
    for (uint32_t n = 0; n < 300; ++n) {
        asfw::ExtStreamProps e;
        e.number = static_cast<uint16_t>(n * 211 % 65536);
        e.time_per_frame = n;
        ext.push_back(asfw::extended_stream_properties(e));
    }
    asfw::ExtStreamProps again;
    again.number = 211;
    ext.push_back(asfw::extended_stream_properties(again));
    asfw::StreamProps s;
    s.number = 5;
    return concat({header({header_extension(ext), asfw::audio_stream(s, {}),
                           asfw::stream_bitrate_properties({{0x7F, 1}, {0x85, 2}, {5, 3}})}),
                   asfw::data_object()});
}

inline std::vector<std::pair<std::string, Bytes>> all() {
    return {
        {"writer_every_parser", every_parser()},
        {"writer_codec_texts", codec_texts()},
        {"writer_empty_extension_children", empty_extension_children()},
        {"writer_surrogates", surrogates()},
        {"writer_short_file_properties", short_file_properties()},
        {"writer_limits_of_file_properties", limits_of_file_properties()},
        {"writer_claimed_metadata_text", claimed_metadata_value(0)},
        {"writer_claimed_metadata_bytes", claimed_metadata_value(1)},
        {"writer_codec_count_beyond_entries", codec_count_beyond_entries()},
        {"writer_many_stream_numbers", many_stream_numbers()},
    };
}

}  // namespace qelasf_fixtures
