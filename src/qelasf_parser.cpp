// The header walk: the ASF header object, the objects inside it and the
// objects inside its header extension object, each handed to its parser.
#include <strings.h>

#include "qelasf_support.h"

namespace {

constexpr char kTag[] = "qelasf_parser";
constexpr char kWalk[] = "asf_parse_header_object";
constexpr char kExtension[] = "asf_parse_header_extension_object";
constexpr char kObjHeader[] = "asf_read_objheader";

// A 16-byte GUID followed by the 64-bit object size. That size counts these 24 bytes too, so the
// walks subtract them to get the payload.
constexpr uint32_t kObjectHeaderSize = 24;

// Sites of asf_read_objheader.
constexpr int kObjHeaderCounterLog = 29;
// The code goes back to the caller, while the matching Log number goes to asf_log. Codes are
// negative and 0 means success, so callers test for any non-zero value.
constexpr int kObjHeaderCounterCode = -30;
constexpr int kObjHeaderEofLog = 34;
constexpr int kObjHeaderEofCode = -1;  // end of file where an object header should begin
constexpr int kObjHeaderIncompleteLog = 38;
constexpr int kObjHeaderIncompleteCode = -39;
constexpr int kObjHeaderTooLargeLog = 46;
constexpr int kObjHeaderTooLargeCode = -47;

// Sites of the header extension.
constexpr int kExtDataSizeReadLog = 69;
constexpr int kExtDataSizeMismatchLog = 75;
constexpr int kExtDataSizeMismatchCode = -77;
constexpr int kExtObjHeaderLog = 84;
constexpr int kExtObjTooSmallLog = 88;
constexpr int kExtObjTooSmallCode = -89;
constexpr int kExtObjOverrunLog = 93;
constexpr int kExtObjOverrunCode = -94;

// Sites of the walk.
constexpr int kFirstObjHeaderLog = 195;
constexpr int kHeaderTooSmallLog = 200;
constexpr int kHeaderTooSmallCode = -201;
constexpr int kNotHeaderLog = 207;
constexpr int kNotHeaderCode = -208;
constexpr int kObjectCountLog = 213;
constexpr int kChildObjHeaderLog = 225;
constexpr int kChildTooSmallLog = 229;
constexpr int kChildTooSmallCode = -230;
// A child that claims more bytes than its header object has left.
constexpr int kChildOverrunLog = 233;
constexpr int kChildOverrunCode = -234;
constexpr int kChildFailedLog = 285;
constexpr int kHeaderRemainingLog = 292;
constexpr int kBitrateModeDupLine = 310;

// ---- object-type table ------------------------------------------------------

struct Guid {
    uint8_t bytes[16];
};

// Takes decimal digits and letters of either case: setting bit 0x20 turns 'B' into 'b', and 'b' -
// 'a' + 10 gives 11. Other characters are not checked, so a GUID literal must hold hex digits at
// the offsets read.
constexpr uint8_t hex_digit(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

constexpr uint8_t hex_byte(const char *text, int at) {
    return static_cast<uint8_t>(hex_digit(text[at]) << 4 | hex_digit(text[at + 1]));
}

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" in the byte order of the file: the
// first group as a little-endian 32-bit number, the next two as little-endian
// 16-bit numbers, the last eight bytes as written.
consteval Guid guid(const char (&text)[37]) {
    // Text positions of the sixteen digit pairs in output order, passing over the dashes at 8, 13,
    // 18 and 23. For 75B22630-668E the offsets 6, 4, 2, 0 give the bytes 30 26 B2 75, then 11 and
    // 9 give 8E 66. A literal that is not 36 characters plus its terminator does not compile.
    constexpr int kOffsets[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    Guid g{};
    for (int i = 0; i < 16; ++i) g.bytes[i] = hex_byte(text, kOffsets[i]);
    return g;
}

struct ObjectType {
    uint32_t id;
    const char *name;  // none on the closing row
    Guid guid;
};

// Searched from the top by asf_getobjecttype. The closing row must stay last: its null name ends
// the search, and its id is the answer for a GUID that matched nothing.
constexpr ObjectType kObjectTypes[] = {
    {ASF_OBJ_HEADER, "Header", guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")},
    {ASF_OBJ_CONTENT_DESCRIPTION, "ContentDescription", guid("75B22633-668E-11CF-A6D9-00AA0062CE6C")},
    {ASF_OBJ_EXTENDED_CONTENT_DESCRIPTION, "ExtendedContentDescription", guid("D2D0A440-E307-11D2-97F0-00A0C95EA850")},
    {ASF_OBJ_HEADER_EXTENSION, "HeaderExtension", guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365")},
    {ASF_OBJ_METADATA, "Metadata", guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA")},
    {ASF_OBJ_METADATA_LIBRARY, "MetadataLibrary", guid("44231C94-9498-49D1-A141-1D134E457054")},
    {ASF_OBJ_STREAM_PROPERTIES, "StreamPropertiesObject", guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365")},
    {ASF_OBJ_STREAM_BITRATE_PROPERTIES, "StreamBitratePropertiesObject", guid("7BF875CE-468D-11D1-8D82-006097C9A2B2")},
    {ASF_OBJ_FILE_PROPERTIES, "FilePropertiesObject", guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")},
    {ASF_OBJ_AUDIO_MEDIA, "AudioMedia", guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B")},
    {ASF_OBJ_VIDEO_MEDIA, "VideoMedia", guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B")},
    {ASF_OBJ_CODEC_LIST, "CodecListObject", guid("86D15240-311D-11D0-A3A4-00A0C90348F6")},
    {ASF_OBJ_CONTENT_BRANDING, "ContentBrandingObject", guid("2211B3FA-BD23-11D2-B4B7-00A0C955FC6E")},
    {ASF_OBJ_EXTENDED_STREAM_PROPERTIES, "Extended_Stream_Properties_Object",
     guid("14E6A5CB-C672-4332-8399-A96952065B5A")},
    {ASF_OBJ_PIXEL_ASPECT_RATIO, "Payload_Extension_System_Pixel_Aspect_Ratio",
     guid("1B1EE554-F9EA-4BC8-821A-376B74E4C4B8")},
    {ASF_OBJ_CONTENT_ENCRYPTION, "ASF_Content_Encryption_Object", guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E")},
    {ASF_OBJ_EXTENDED_CONTENT_ENCRYPTION, "ASF_Extended_Content_Encryption_Object",
     guid("298AE614-2622-4C17-B935-DAE07EE9289C")},
    {ASF_OBJ_UNKNOWN, nullptr, {}},
};

// ---- the state of one walk ---------------------------------------------------

struct Walk {
    // Binds the helpers to the caller's own list heads, so handlers fill the caller's lists
    // directly. Everything pointed to must outlive the walk.
    Walk(asf_metainfos *record, asf_fileinfo *info, asf_stream **stream_head, asf_codec **codec_head)
        : fileinfo(info), content(&record->content_list), streams(stream_head), codecs(codec_head) {}
    asf_fileinfo *fileinfo;
    qelasf::ContentList content;
    // Shared by the parsers for stream properties, bitrates and extended properties. They can meet
    // the same stream number in different orders, and the table makes them fill one record.
    qelasf::StreamTable streams;
    qelasf::CodecList codecs;
};

using Handler = int (*)(Walk &walk, FILE *stream, uint32_t payload);

// Has the Handler signature so that walk_children can call it where a type has no row and treat a
// failed skip like a failed parser.
int skip_payload(Walk &, FILE *stream, uint32_t payload) { return asf_skip_bytes(stream, payload); }

// The encryption details are not decoded. The walk goes on after the skip, so the streams and
// texts of an encrypted file are still collected.
int mark_encrypted(Walk &walk, FILE *stream, uint32_t payload) {
    walk.fileinfo->encrypted = 1;
    return asf_skip_bytes(stream, payload);
}

// Declared ahead because kTopLevel names it, while its definition needs the extension table and
// read_objheader, which come later.
int parse_header_extension(Walk &walk, FILE *stream, uint32_t payload);

// Objects directly inside the header object. Types without a row are skipped.
struct TopLevelRow {
    uint32_t type;
    Handler handler;
};
// The lambdas capture nothing, so they convert to plain Handler pointers, and each hands its
// parser the Walk member to fill. A handler that returns 0 must have left the stream at the end of
// the payload, because the walk reads the next object header from there.
constexpr TopLevelRow kTopLevel[] = {
    {ASF_OBJ_CONTENT_DESCRIPTION,
     [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_content_description(s, n, w.content); }},
    {ASF_OBJ_EXTENDED_CONTENT_DESCRIPTION,
     [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_extended_content_description(s, n, w.content); }},
    {ASF_OBJ_STREAM_PROPERTIES,
     [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_stream_properties(s, n, w.streams); }},
    {ASF_OBJ_FILE_PROPERTIES, [](Walk &w, FILE *s, uint32_t n) { return asf_parse_file_properties(s, n, w.fileinfo); }},
    {ASF_OBJ_CODEC_LIST, [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_codec_list(s, n, w.codecs); }},
    {ASF_OBJ_STREAM_BITRATE_PROPERTIES,
     [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_stream_bitrate_properties(s, n, w.streams); }},
    {ASF_OBJ_HEADER_EXTENSION, parse_header_extension},
    {ASF_OBJ_CONTENT_ENCRYPTION, mark_encrypted},
    {ASF_OBJ_EXTENDED_CONTENT_ENCRYPTION, mark_encrypted},
};

// Objects inside the header extension data, with the message that follows a
// failure of their parser. Types without a row are skipped.
struct ExtensionRow {
    uint32_t type;
    Handler handler;
    int failed_log;
    // Used as a format string with the handler's int result as its one argument, so it must
    // contain exactly one %d.
    const char *failed_message;
};
// These types have no row in kTopLevel: found directly inside the header object, they are skipped.
constexpr ExtensionRow kInExtension[] = {
    {ASF_OBJ_METADATA, [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_metadata_object(s, n, w.content); },
     101, "asf_parse_metadata_object failed (%d)"},
    {ASF_OBJ_METADATA_LIBRARY,
     [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_metadata_library_object(s, n, w.content); }, 108,
     "asf_parse_metadata_library_object failed (%d)"},
    {ASF_OBJ_EXTENDED_STREAM_PROPERTIES,
     [](Walk &w, FILE *s, uint32_t n) { return qelasf::parse_extended_stream_properties(s, n, w.streams); }, 115,
     "asf_parse_extended_stream_properties_object failed (%d)"},
};

// Serves both row types, which need only a `type` member. The array bound is deduced, so these
// tables have no closing row, and null means that the type has no row.
template <class Row, size_t N>
const Row *find_row(const Row (&rows)[N], uint32_t type) {
    for (const Row &row : rows)
        if (row.type == type) return &row;
    return nullptr;
}

// ---- framing -------------------------------------------------------------------

int read_objheader(FILE *stream, asf_objheader &header, uint32_t *remaining) {
    // Tested before reading, so a container with fewer than 24 bytes left takes nothing from the
    // stream, and the subtraction at the end cannot wrap below zero.
    if (*remaining < kObjectHeaderSize) {
        asf_log(kObjHeader, kObjHeaderCounterLog, ASF_LEVEL_WARN,
                "reading object header failed: max_size < object header");
        return kObjHeaderCounterCode;
    }
    uint8_t raw[kObjectHeaderSize];
    // An element size of 1 makes fread count bytes, which tells nothing read at all from a header
    // cut short: 0 bytes give -1, and 1 to 23 give -39.
    const size_t got = fread(raw, 1, sizeof raw, stream);
    if (got == 0) {
        asf_log(kObjHeader, kObjHeaderEofLog, ASF_LEVEL_WARN, "reading object header failed: ERR_EOF");
        return kObjHeaderEofCode;
    }
    if (got < sizeof raw) {
        asf_log(kObjHeader, kObjHeaderIncompleteLog, ASF_LEVEL_WARN, "reading object header failed: incomplete header");
        return kObjHeaderIncompleteCode;
    }
    // The GUID stays in file order. The table's GUIDs were built in the same order, so a plain
    // memcmp can match them.
    memcpy(header.guid, raw, sizeof header.guid);
    header.size = qelasf::load_le<uint64_t>(raw + 16);
    // Callers cast the size to 32 bits and rely on this test. Without it a size of 0x100000018
    // would be cut to 24 and pass for an empty object.
    if (header.size >> 32) {
        asf_log(kObjHeader, kObjHeaderTooLargeLog, ASF_LEVEL_WARN, "reading object header failed: file size not supported");
        return kObjHeaderTooLargeCode;
    }
    *remaining -= kObjectHeaderSize;
    return 0;
}

// ---- header extension -----------------------------------------------------------

int walk_extension_data(Walk &walk, FILE *stream, uint32_t data_size) {
    uint32_t remaining = data_size;
    // Runs on bytes, not on a number of objects. An empty extension returns 0 at once, while 1 to
    // 23 stray bytes at the end make read_objheader return -30, which fails the walk.
    while (remaining != 0) {
        asf_objheader header;
        int rc = read_objheader(stream, header, &remaining);
        if (rc != 0) {
            asf_log(kExtension, kExtObjHeaderLog, ASF_LEVEL_ERROR, "asf_read_objheader failed (%d)", rc);
            return rc;
        }
        // A size below 24 would make the subtraction that follows wrap to nearly 4 GiB. A size of
        // exactly 24 is valid and leaves a payload of 0.
        if (header.size < kObjectHeaderSize) {
            asf_log(kExtension, kExtObjTooSmallLog, ASF_LEVEL_ERROR, "reading object type failed");
            return kExtObjTooSmallCode;
        }
        const uint32_t payload = static_cast<uint32_t>(header.size) - kObjectHeaderSize;
        // The 24 header bytes are already off `remaining`, so it is compared with the payload
        // alone. With 100 bytes of data and an object of 60, 76 are left against a payload of 36,
        // and 40 remain for the next object.
        if (remaining < payload) {
            asf_log(kExtension, kExtObjOverrunLog, ASF_LEVEL_ERROR, "invalied object type");
            return kExtObjOverrunCode;
        }
        const ExtensionRow *row = find_row(kInExtension, asf_getobjecttype(header.guid));
        if (row) {
            rc = row->handler(walk, stream, payload);
            if (rc != 0) {
                asf_log(kExtension, row->failed_log, ASF_LEVEL_ERROR, row->failed_message, rc);
                return rc;
            }
        } else if ((rc = asf_skip_bytes(stream, payload)) != 0) {
            return rc;
        }
        // The handler received the payload size by value, so its own counting does not show here.
        // The bytes are taken off once it has succeeded.
        remaining -= payload;
    }
    return 0;
}

// Runs as a handler of walk_children, so a non-zero code from here, including one passed up from a
// nested parser, ends the whole header walk.
int parse_header_extension(Walk &walk, FILE *stream, uint32_t payload) {
    uint32_t remaining = payload;
    uint32_t data_size = 0;
    int rc = qelasf::skip_field(stream, 18, &remaining);  // Reserved Field 1 and 2
    if (rc == 0) rc = qelasf::read_le(stream, data_size, &remaining);
    if (rc != 0) {
        asf_log(kExtension, kExtDataSizeReadLog, ASF_LEVEL_ERROR, "reading Header Extension Data Size failed (%d)", rc);
        return rc;
    }
    // After the 18 reserved bytes and the 4-byte size, exactly the declared data must be left: a
    // payload of 70 needs a data size of 48. Anything else is refused before a nested object is
    // read.
    if (remaining != data_size) {
        asf_log(kExtension, kExtDataSizeMismatchLog, ASF_LEVEL_ERROR,
                "parsing header extension object failed: full_size (%u) != ext_data_size (%u)", remaining, data_size);
        qelasf::skip_rest(stream, &remaining);
        return kExtDataSizeMismatchCode;
    }
    return walk_extension_data(walk, stream, data_size);
}

// ---- header object ------------------------------------------------------------

int walk_children(Walk &walk, FILE *stream, uint32_t count, uint32_t *remaining) {
    // The count comes from the file but cannot keep the loop going by itself: a successful pass
    // uses at least 24 bytes of *remaining, and read_objheader fails once fewer are left. A count
    // that is too small leaves bytes over, which walk_header skips.
    for (uint32_t i = 0; i < count; ++i) {
        asf_objheader header;
        int rc = read_objheader(stream, header, remaining);
        if (rc != 0) {
            asf_log(kWalk, kChildObjHeaderLog, ASF_LEVEL_ERROR, "asf_read_objheader failed (%d)", rc);
            return rc;
        }
        if (header.size < kObjectHeaderSize) {
            asf_log(kWalk, kChildTooSmallLog, ASF_LEVEL_ERROR, "reading object type failed");
            return kChildTooSmallCode;
        }
        const uint32_t payload = static_cast<uint32_t>(header.size) - kObjectHeaderSize;
        // A child must end inside the header object: otherwise the walk would
        // go on reading the media data as header objects. Like any failed
        // child it ends the walk with the line-285 message.
        if (*remaining < payload) {
            asf_log(kWalk, kChildOverrunLog, ASF_LEVEL_ERROR,
                    "reading object type failed: object size (%u) > remaining header size (%u)", payload, *remaining);
            rc = kChildOverrunCode;
        } else {
            const TopLevelRow *row = find_row(kTopLevel, asf_getobjecttype(header.guid));
            rc = (row ? row->handler : skip_payload)(walk, stream, payload);
        }
        if (rc != 0) {
            asf_log(kWalk, kChildFailedLog, ASF_LEVEL_ERROR, "parsing header object failed (%d)", rc);
            return rc;
        }
        *remaining -= payload;
    }
    return 0;
}

int walk_header(Walk &walk, FILE *stream) {
    // The outermost object has no container to bound it, so the counter is preset to one header's
    // length and read_objheader's check passes. The real bound replaces it once the size is known.
    uint32_t remaining = kObjectHeaderSize;
    asf_objheader header;
    int rc = read_objheader(stream, header, &remaining);
    if (rc != 0) {
        asf_log(kWalk, kFirstObjHeaderLog, ASF_LEVEL_ERROR, "asf_read_objheader failed");
        return rc;
    }
    if (header.size < kObjectHeaderSize) {
        asf_log(kWalk, kHeaderTooSmallLog, ASF_LEVEL_ERROR, "parsing header object failed: header-size to small");
        return kHeaderTooSmallCode;
    }
    // A header object of 100 bytes gives 76 here, and 70 for the children after the 4-byte count
    // and the two reserved bytes.
    remaining = static_cast<uint32_t>(header.size) - kObjectHeaderSize;
    if (asf_getobjecttype(header.guid) != ASF_OBJ_HEADER) {
        asf_log(kWalk, kNotHeaderLog, ASF_LEVEL_ERROR, "parsing header object failed: unknown header-type");
        return kNotHeaderCode;
    }
    uint32_t count = 0;
    rc = qelasf::read_le(stream, count, &remaining);
    if (rc == 0) rc = qelasf::skip_field(stream, 2, &remaining);  // Reserved1 and Reserved2
    if (rc != 0) {
        asf_log(kWalk, kObjectCountLog, ASF_LEVEL_ERROR, "reading Number of Header Objects failed (%d)", rc);
        return rc;
    }
    rc = walk_children(walk, stream, count, &remaining);
    if (rc != 0) return rc;
    // Bytes that the counted children did not claim are a warning, not an error, and are skipped
    // as the last step of the walk.
    if (remaining != 0) {
        asf_log(kWalk, kHeaderRemainingLog, ASF_LEVEL_WARN, "remaining bytes in header object: %u", remaining);
        qelasf::skip_rest(stream, &remaining);
    }
    return 0;
}

// The codec list decides unless it says nothing or "cbr"; then the content
// list's IsVBR / IsCBR attributes decide.
const char *settle_bitrate_mode(const asf_codec *codecs, const asf_content *content) {
    const char *mode = asf_find_bitrate_mode_from_codec(codecs);
    // The comparison ignores case, so "CBR" also hands the decision to the content list. The
    // result can be null, which the caller tests.
    if (!mode || strcasecmp(mode, "cbr") == 0) mode = asf_find_bitrate_mode_from_content(content);
    return mode;
}

}  // namespace

extern "C" {

QELASF_API uint32_t asf_getobjecttype(const uint8_t *guid) {
    const ObjectType *row = kObjectTypes;
    // Stops on a match or on the closing row, so `row` is valid at the return either way. The
    // caller must supply 16 readable bytes.
    for (; row->name; ++row)
        if (memcmp(row->guid.bytes, guid, sizeof row->guid.bytes) == 0) break;
    return row->id;
}

QELASF_API int asf_parse_header_object(FILE *stream, asf_metainfos *record, asf_fileinfo *fileinfo,
                                       asf_stream **streams, asf_codec **codecs) {
    int rc;
    {
        // The inner block ends the Walk, and with it the stream table's index, before the lists
        // are examined. Records already appended stay in the caller's lists even when the walk
        // fails; nothing here frees them.
        Walk walk(record, fileinfo, streams, codecs);
        rc = walk_header(walk, stream);
    }
    if (rc != 0) return rc;
    // Encryption objects have already set the flag during the walk. This adds files where a
    // stream's own flag is the sign, and it never clears the field.
    if (asf_find_encrypted_stream(*streams)) fileinfo->encrypted = 1;
    // Has to wait for the end of the walk, because the codec list and the attributes may stand
    // anywhere in the header. The mode is duplicated so that fileinfo does not share text with the
    // lists, and without a mode the field is left alone.
    if (const char *mode = settle_bitrate_mode(*codecs, record->content_list))
        fileinfo->bitrate_mode = slab_dstrdup(mode, kTag, kBitrateModeDupLine);
    return 0;
}

}  // extern "C"
