/*
 * Writes a record as indented text, or a failure as one line, to a stream the caller supplies.
 * Field rows come from the record_view tables and are rendered by the type of their value, while
 * the lists are walked once to count and again to print. Paths and record texts pass through
 * escape_text, which decodes UTF-8 step by step and escapes whatever is malformed or would act on
 * a terminal. No state is kept between calls.
 */
#include "text_report.h"

#include <cstdio>
#include <optional>
#include <ostream>

#include "record_view.h"

namespace qelasf_info {

namespace {

constexpr std::string_view kAbsent = "(none)";
// Counts the colon too: "codec entry name:" takes 17 columns and leaves one space. A label of 18
// or more characters would lose its colon to the resize in print_fields.
constexpr int kLabelWidth = 18;

struct Decoded {
    char32_t cp;
    std::size_t len;
};

bool is_continuation(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF)
{
    return c >= lo && c <= hi;
}

// Decodes the well-formed UTF-8 sequence at s[i], if there is one.
std::optional<Decoded> decode_utf8(std::string_view s, std::size_t i)
{
    // Reads past the end give 0, which is no continuation byte, so a sequence cut off by the end
    // of the text fails to decode.
    const auto byte = [&](std::size_t k) -> unsigned char {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80)
        return Decoded{b0, 1};
    // C0 and C1 are left out because they could only encode values below 0x80 in overlong form.
    // Example: C3 A9 gives 3 << 6 | 0x29 = U+00E9.
    if (b0 >= 0xC2 && b0 <= 0xDF && is_continuation(byte(1)))
        return Decoded{static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // After E0, a second byte below A0 would encode a value under 0x800, which belongs in two
        // bytes.
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF; // no surrogates
        if (is_continuation(byte(1), lo, hi) && is_continuation(byte(2)))
            return Decoded{static_cast<char32_t>((b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // These bounds keep the result between U+10000 and U+10FFFF.
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (is_continuation(byte(1), lo, hi) && is_continuation(byte(2)) && is_continuation(byte(3)))
            return Decoded{static_cast<char32_t>((b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 |
                                                 (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)),
                           4};
    }
    return std::nullopt;
}

// Code points a terminal would act on rather than show.
bool needs_escape(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

void append_byte_escape(std::string &out, unsigned char byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(byte));
    out += buf;
}

void append_escape(std::string &out, char32_t cp)
{
    switch (cp) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (cp < 0x80) {
        append_byte_escape(out, static_cast<unsigned char>(cp));
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
    out += buf;
}

std::string text_or_absent(const char *s)
{
    // The quotes tell a real text from a missing one: the text (none) prints quoted, NULL prints
    // bare.
    return s != nullptr ? escape_text(s, true) : std::string(kAbsent);
}

std::string render(const Value &value)
{
    struct Renderer {
        std::string operator()(Text t) const { return text_or_absent(t.s); }
        std::string operator()(Flag f) const { return f.on ? "yes" : "no"; }
        std::string operator()(FormatTag f) const
        {
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%04X (%u)", static_cast<unsigned>(f.tag),
                          static_cast<unsigned>(f.tag));
            return buf;
        }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    };
    // A new struct alternative in Value needs its own overload in Renderer, or this does not
    // compile.
    return std::visit(Renderer{}, value);
}

void print_fields(std::ostream &out, const std::vector<Field> &fields)
{
    for (const Field &field : fields) {
        std::string line = "    ";
        line += field.label;
        line += ':';
        // Pads with spaces so that values start after 22 characters, indent included.
        line.resize(4 + kLabelWidth, ' ');
        line += render(field.value);
        // Only a NULL text drops the unit; a zero number still prints it, as in "0 bytes".
        const bool has_value = !std::holds_alternative<Text>(field.value) ||
                               std::get<Text>(field.value).s != nullptr;
        if (!field.unit.empty() && has_value) {
            line += ' ';
            line += field.unit;
        }
        out << line << '\n';
    }
}

void print_content(std::ostream &out, const asf_content *list)
{
    const std::size_t n = count_nodes(list);
    out << "  content: " << n << (n == 1 ? " entry" : " entries") << '\n';
    for_each_node(list, [&out](const asf_content &entry) {
        out << "    " << text_or_absent(entry.name) << " = " << text_or_absent(entry.value) << '\n';
    });
}

template <typename Stream, typename FieldsFn>
void print_streams(std::ostream &out, std::string_view kind, const Stream *list, FieldsFn fields_of)
{
    // The total is needed before the first heading, as in "video stream 1/2:", hence the separate
    // counting pass.
    const std::size_t n = count_nodes(list);
    if (n == 0) {
        out << "  " << kind << " streams: " << kAbsent << '\n';
        return;
    }
    std::size_t index = 0;
    for_each_node(list, [&](const Stream &stream) {
        out << "  " << kind << " stream " << ++index << '/' << n << ":\n";
        print_fields(out, fields_of(stream));
    });
}

} // namespace

std::string escape_text(std::string_view bytes, bool quoted)
{
    std::string out;
    out.reserve(bytes.size() + (quoted ? 2 : 0));
    if (quoted)
        out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        const std::optional<Decoded> d = decode_utf8(bytes, i);
        // Skips just the one bad byte, so decoding resumes at the next: C3 41 becomes \xC3
        // followed by A.
        if (!d) {
            append_byte_escape(out, static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        // Control characters are tested first; the cast below then only sees a backslash or a
        // quote, which fit in one char.
        if (needs_escape(d->cp))
            append_escape(out, d->cp);
        else if (d->cp == '\\' || (quoted && d->cp == '"'))
            (out += '\\') += static_cast<char>(d->cp);
        else
            out.append(bytes.substr(i, d->len));
        i += d->len;
    }
    if (quoted)
        out += '"';
    return out;
}

void print_text_report(std::ostream &out, std::string_view path, const asf_metainfos &record)
{
    // The status printed is the constant QELASF_OK, so call this only for a record that was read
    // successfully.
    out << escape_text(path) << ": " << status_text(QELASF_OK) << " (status " << QELASF_OK << ")\n";
    out << "  file:\n";
    if (record.fileinfo != nullptr)
        print_fields(out, fileinfo_fields(*record.fileinfo));
    else
        out << "    " << kAbsent << '\n';
    print_content(out, record.content_list);
    print_streams(out, "video", record.video_streams, video_fields);
    print_streams(out, "audio", record.audio_streams, audio_fields);
}

void print_text_failure(std::ostream &err, std::string_view path, int status)
{
    // Escaping turns a newline in the path into \n, which keeps the message on one line.
    err << "qelasf-info: " << escape_text(path) << ": " << status_text(status) << " (status " << status
        << ")\n";
}

} // namespace qelasf_info
