/*
 * Builds ASF files byte by byte so that tests can feed well-formed or deliberately inconsistent
 * input to a parser. Buf appends little-endian fields and chains; each builder fills one with a
 * payload and hands it to object(), which prepends the GUID and size. The resulting Bytes nest:
 * child objects go into header_extension() or header(), and TempFile puts finished bytes on disk.
 * Counts and sizes are computed from the real content unless the caller supplies an optional
 * override, which changes only the written field and never the data behind it.
 */
#include "asf_writer.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace asfw {

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad GUID digit");
}

// Code points of a UTF-8 text (input written by tests, assumed valid).
std::vector<uint32_t> code_points(const std::string &s) {
    // The lead byte gives the sequence length, its low bits start the value, and each continuation
    // byte adds six more. For example E2 82 AC gives 2, then 0x82, then 0x20AC. Nothing checks the
    // continuation bytes, so a sequence cut off at the end of the text would index past it.
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

Bytes attribute_value(const Attr &a) { return a.value; }

// Record layout shared by metadata() and metadata_library(). All four 16-bit fields and the 32-bit
// value length come before the name and value, unlike extended_content_description(), where the
// name directly follows its own length.
Bytes metadata_records(const std::vector<Attr> &attrs, std::optional<uint16_t> count, const Bytes &trailing,
                       bool library) {
    Buf b;
    b.u16(count.value_or(static_cast<uint16_t>(attrs.size())));
    for (const Attr &a : attrs) {
        const Bytes name = utf16(a.name, true);
        // Only the library form carries a language; the plain form writes 0 there and ignores
        // a.language. The name length is in bytes and includes the two-byte terminator, so "AB" is
        // written as 6.
        b.u16(library ? a.language : 0).u16(a.stream).u16(static_cast<uint16_t>(name.size())).u16(a.type);
        b.u32(a.length.value_or(static_cast<uint32_t>(a.value.size()))).bytes(name).bytes(a.value);
    }
    b.bytes(trailing);
    return b;
}

}  // namespace

Guid guid(const std::string &t) {
    // Text position of the high digit of each output byte. The first three groups are stored
    // little-endian and the last two in reading order, so "75B22630-668E-11CF-..." begins 30 26 B2
    // 75 8E 66 CF 11. The dashes are skipped without being checked.
    static const int offsets[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    if (t.size() != 36) throw std::invalid_argument("bad GUID text");
    Guid g{};
    for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(hex(t[offsets[i]]) << 4 | hex(t[offsets[i] + 1]));
    return g;
}

namespace ids {
// These constants are built during static initialisation, so a malformed literal throws before
// main and ends the program. Globals in other translation units can't rely on them being ready
// yet.
const Guid header = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const Guid content_description = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const Guid extended_content_description = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
const Guid header_extension = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
const Guid metadata = guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
const Guid metadata_library = guid("44231C94-9498-49D1-A141-1D134E457054");
const Guid stream_properties = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const Guid stream_bitrate_properties = guid("7BF875CE-468D-11D1-8D82-006097C9A2B2");
const Guid file_properties = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const Guid audio_media = guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
const Guid video_media = guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
const Guid command_media = guid("59DACFC0-59E6-11D0-A3AC-00A0C90348F6");
const Guid codec_list = guid("86D15240-311D-11D0-A3A4-00A0C90348F6");
const Guid content_branding = guid("2211B3FA-BD23-11D2-B4B7-00A0C955FC6E");
const Guid extended_stream_properties = guid("14E6A5CB-C672-4332-8399-A96952065B5A");
const Guid content_encryption = guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
const Guid extended_content_encryption = guid("298AE614-2622-4C17-B935-DAE07EE9289C");
const Guid padding = guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
const Guid data = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
const Guid unknown = guid("01234567-89AB-CDEF-0123-456789ABCDEF");
}  // namespace ids

Buf &Buf::u8(uint8_t v) {
    b_.push_back(v);
    return *this;
}
Buf &Buf::u16(uint16_t v) {
    // Shifting out the low byte first makes the output little-endian whatever the host order:
    // 0x1234 becomes 34 12. u32 and u64 work the same way.
    for (int i = 0; i < 2; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
Buf &Buf::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
Buf &Buf::u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
Buf &Buf::guid(const Guid &g) {
    b_.insert(b_.end(), g.bytes, g.bytes + 16);
    return *this;
}
Buf &Buf::bytes(const Bytes &b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}
Buf &Buf::bytes(const std::string &b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}
Buf &Buf::zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
}
// The asfw:: qualifier is needed because inside the class the plain name finds this member and
// hides the free function.
Buf &Buf::utf16(const std::string &utf8) { return bytes(asfw::utf16(utf8)); }

Bytes utf16(const std::string &utf8, bool with_nul) {
    Buf b;
    for (uint32_t cp : code_points(utf8)) {
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600
            // after the subtraction, which gives 0xD83D and 0xDE00, so one character takes four
            // bytes.
            cp -= 0x10000;
            b.u16(static_cast<uint16_t>(0xD800 + (cp >> 10))).u16(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            b.u16(static_cast<uint16_t>(cp));
        }
    }
    if (with_nul) b.u16(0);
    return b;
}

// The size field counts the 24 bytes of GUID and size as well as the payload, so a 26-byte payload
// is written as 50. An override lets a test claim a size that differs from the bytes present.
Bytes object(const Guid &id, const Bytes &payload, std::optional<uint64_t> size) {
    Buf b;
    b.guid(id).u64(size.value_or(24 + payload.size())).bytes(payload);
    return b;
}

Bytes concat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes header(const std::vector<Bytes> &children, std::optional<uint32_t> count, std::optional<uint64_t> size) {
    Buf b;
    // Only direct children are counted; objects nested inside a header extension belong to that
    // extension. Count and the two fixed bytes make 6 bytes before the first child.
    b.u32(count.value_or(static_cast<uint32_t>(children.size()))).u8(1).u8(2).bytes(concat(children));
    return object(ids::header, b, size);
}

Bytes header_extension(const std::vector<Bytes> &children, std::optional<uint32_t> data_size,
                       std::optional<uint64_t> size) {
    const Bytes data = concat(children);
    Buf b;
    b.guid(guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365")).u16(6);
    // The data size covers the children alone, not the 22 bytes of GUID, 16-bit field and size in
    // front of them.
    b.u32(data_size.value_or(static_cast<uint32_t>(data.size()))).bytes(data);
    return object(ids::header_extension, b, size);
}

Bytes file_properties(const FileProps &p) {
    Buf b;
    // The fixed part is 80 bytes, so p.trailing starts 104 bytes into the object.
    b.zeros(16).u64(p.file_size).u64(p.creation_date).u64(p.packets).u64(p.play_duration).u64(p.send_duration);
    b.u64(p.preroll).u32(p.flags).u32(p.min_packet).u32(p.max_packet).u32(p.max_bitrate).bytes(p.trailing);
    return object(ids::file_properties, b);
}

Bytes content_description(const ContentDesc &d, const Bytes &trailing) {
    const std::string *texts[] = {&d.title, &d.author, &d.copyright, &d.description, &d.rating};
    // All five lengths must precede all five texts, so they're collected in separate buffers
    // during one pass and joined at the end. The order of the array is the order on disk.
    Buf lengths, body;
    for (const std::string *t : texts) {
        // An empty text gets length 0 and no bytes, even when nul_terminated is set; otherwise it
        // would be written as a lone two-byte terminator.
        const Bytes u = t->empty() ? Bytes{} : utf16(*t, d.nul_terminated);
        lengths.u16(static_cast<uint16_t>(u.size()));
        body.bytes(u);
    }
    return object(ids::content_description, Buf().bytes(lengths).bytes(body).bytes(trailing));
}

Attr text_attr(const std::string &name, const std::string &value) { return {name, 0, utf16(value, true)}; }
Attr dword_attr(const std::string &name, uint32_t v) { return {name, 3, Buf().u32(v)}; }
Attr qword_attr(const std::string &name, uint64_t v) { return {name, 4, Buf().u64(v)}; }
Attr word_attr(const std::string &name, uint16_t v) { return {name, 5, Buf().u16(v)}; }
Attr bool_attr(const std::string &name, uint32_t v, int bytes) {
    // A width of 2 keeps only the low 16 bits of v, and every other width value writes four bytes.
    // The value isn't reduced to 0 or 1, so tests can store unusual booleans.
    return {name, 2, bytes == 2 ? Bytes(Buf().u16(static_cast<uint16_t>(v))) : Bytes(Buf().u32(v))};
}

Bytes extended_content_description(const std::vector<Attr> &attrs, std::optional<uint16_t> count,
                                   const Bytes &trailing) {
    Buf b;
    b.u16(count.value_or(static_cast<uint16_t>(attrs.size())));
    for (const Attr &a : attrs) {
        const Bytes name = utf16(a.name, true);
        const Bytes value = attribute_value(a);
        b.u16(static_cast<uint16_t>(name.size())).bytes(name).u16(a.type);
        // The value length is 16 bits here, against 32 in metadata_records(), so an override or a
        // value size above 65535 is cut to its low 16 bits while the value is still written whole.
        b.u16(static_cast<uint16_t>(a.length.value_or(static_cast<uint32_t>(value.size())))).bytes(value);
    }
    b.bytes(trailing);
    return object(ids::extended_content_description, b);
}

Bytes metadata(const std::vector<Attr> &attrs, std::optional<uint16_t> count, const Bytes &trailing) {
    return object(ids::metadata, metadata_records(attrs, count, trailing, false));
}

Bytes metadata_library(const std::vector<Attr> &attrs, std::optional<uint16_t> count, const Bytes &trailing) {
    return object(ids::metadata_library, metadata_records(attrs, count, trailing, true));
}

Bytes stream_payload(const Guid &type, uint16_t flags, const Bytes &type_data, const Bytes &error_correction) {
    Buf b;
    // Both lengths always match the data given, as there's no override here. The fixed part is 54
    // bytes; type_data follows it, then error_correction.
    b.guid(type).guid(guid("20FB5700-5B55-11CF-A8FD-00805F5C442B")).u64(0);
    b.u32(static_cast<uint32_t>(type_data.size())).u32(static_cast<uint32_t>(error_correction.size()));
    b.u16(flags).u32(0).bytes(type_data).bytes(error_correction);
    return b;
}

namespace {
// The stream number sits in the low bits and the top bit marks encryption: number 2, encrypted,
// gives 0x8002. The number isn't masked, so a large one would spill into the other flag bits.
uint16_t stream_flags(const StreamProps &s) { return static_cast<uint16_t>(s.number | (s.encrypted ? 0x8000 : 0)); }
}  // namespace

Bytes audio_stream(const StreamProps &s, const WaveFormat &w) {
    Buf t;
    // Eighteen bytes up to and including the length of w.extra, which is always its real size.
    t.u16(w.format_tag).u16(w.channels).u32(w.samples_per_sec).u32(w.avg_bytes_per_sec).u16(w.block_align);
    t.u16(w.bits_per_sample).u16(static_cast<uint16_t>(w.extra.size())).bytes(w.extra);
    return object(ids::stream_properties, stream_payload(ids::audio_media, stream_flags(s), t, s.error_correction));
}

Bytes video_stream(const StreamProps &s, const BitmapFormat &v) {
    Buf bih;
    char cc[4] = {0, 0, 0, 0};
    // A shorter fourcc is padded with zero bytes and a longer one is cut to four, so the field
    // keeps its width.
    memcpy(cc, v.fourcc.data(), std::min<size_t>(4, v.fourcc.size()));
    // The bitmap header is 40 bytes followed by codec_data. v.bi_size is written as given and
    // isn't derived from that length, so it can disagree with the format data size below.
    bih.u32(v.bi_size).u32(v.width).u32(v.height).u16(1).u16(v.bit_count).bytes(Bytes(cc, cc + 4));
    bih.u32(0).u32(0).u32(0).u32(0).u32(0).bytes(v.codec_data);
    Buf t;
    t.u32(v.encoded_width).u32(v.encoded_height).u8(2);
    t.u16(v.format_data_size.value_or(static_cast<uint16_t>(bih.size()))).bytes(bih);
    return object(ids::stream_properties, stream_payload(ids::video_media, stream_flags(s), t, s.error_correction));
}

Bytes other_stream(const StreamProps &s, const Guid &type, const Bytes &type_data) {
    return object(ids::stream_properties, stream_payload(type, stream_flags(s), type_data, s.error_correction));
}

Bytes stream_bitrate_properties(const std::vector<BitrateRecord> &records, std::optional<uint16_t> count) {
    Buf b;
    b.u16(count.value_or(static_cast<uint16_t>(records.size())));
    for (const BitrateRecord &r : records) b.u16(r.flags).u32(r.bitrate);
    return object(ids::stream_bitrate_properties, b);
}

Bytes extended_stream_properties(const ExtStreamProps &e) {
    Buf b;
    // These fields take 60 bytes, and e.trailing supplies whatever comes after them.
    b.u64(0).u64(0).u32(e.data_bitrate).zeros(28).u16(e.number).u16(0).u64(e.time_per_frame);
    b.bytes(e.trailing);
    return object(ids::extended_stream_properties, b);
}

Bytes codec_list(const std::vector<CodecEntry> &entries, std::optional<uint32_t> count, const Bytes &trailing) {
    Buf b;
    b.guid(guid("86D15241-311D-11D0-A3A4-00A0C90348F6"));
    b.u32(count.value_or(static_cast<uint32_t>(entries.size())));
    for (const CodecEntry &e : entries) {
        const Bytes name = utf16(e.name), description = utf16(e.description);
        // Name and description lengths are in 16-bit units, not bytes, hence the halving; a
        // surrogate pair counts as two. The info length below is in bytes.
        b.u16(e.type).u16(e.name_units.value_or(static_cast<uint16_t>(name.size() / 2))).bytes(name);
        b.u16(e.description_units.value_or(static_cast<uint16_t>(description.size() / 2))).bytes(description);
        b.u16(e.info_length.value_or(static_cast<uint16_t>(e.info.size()))).bytes(e.info);
    }
    b.bytes(trailing);
    return object(ids::codec_list, b);
}

Bytes data_object() {
    Buf b;
    // 26 bytes of payload and no packets, enough to follow a header when a test needs only the
    // start of the data object.
    b.zeros(16).u64(0).u8(1).u8(1);
    return object(ids::data, b);
}

TempFile::TempFile(const Bytes &content, const std::string &suffix) {
    std::string pattern = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/qelasf-test-XXXXXX") + suffix;
    // mkstemps replaces the XXXXXX in place, so it needs a writable, terminated buffer. The suffix
    // length tells it how many characters to leave alone after the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    size_t off = 0;
    // write may accept only part of the data, so the loop carries on from the offset reached.
    while (off < content.size()) {
        const ssize_t n = write(fd, content.data() + off, content.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    close(fd);
    // Taken from the buffer, not from pattern, because only the buffer holds the name actually
    // created.
    path_ = buf.data();
}

// The file lives only as long as this object, so the path mustn't be opened after it is destroyed.
TempFile::~TempFile() { unlink(path_.c_str()); }

}  // namespace asfw
