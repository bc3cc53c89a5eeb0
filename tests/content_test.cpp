// Content metadata: typed attribute values, the content description,
// extended content description, metadata and metadata library objects, and
// the bit rate mode that the content list states.
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asf_writer.h"
#include "qelasf.h"
#include "qelasf_host.h"
#include "qelasf_intern.h"
#include "streams.h"
#include "test_host.h"

namespace {

using teststream::FileStream;
using teststream::MemStream;

using asfw::Attr;
using asfw::Buf;
using testhost::messages;
using testhost::Site;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Entry = std::pair<std::string, std::string>;
using Entries = std::vector<Entry>;
using Parser = int (*)(FILE *, uint32_t, asf_metainfos *);

class ContentTest : public testhost::HostTest {};

// A result record whose content list is released when the test leaves it.
struct Record {
    // The braces zero the record, so the content list starts out null and can be released even if
    // the parser adds nothing.
    asf_metainfos rec{};
    ~Record() { asf_free_content_list(rec.content_list); }
};

// Copies the list into values that outlive it. A null name or value turns into a marker in
// brackets, so it cannot be mistaken for an empty text.
Entries entries(const asf_content *head) {
    Entries out;
    for (const asf_content *e = head; e; e = e->next)
        out.emplace_back(e->name ? e->name : "(no name)", e->value ? e->value : "(no value)");
    return out;
}

// An object's payload: what its parser gets, without the object header.
Bytes payload(const Bytes &object) { return Bytes(object.begin() + 24, object.end()); }

struct Outcome {
    int rc;
    Entries entries;
    Lines lines;
    long position;  // of the stream after the parser
};

// Runs a parser over a payload; the stream may hold fewer bytes than the
// payload size handed to the parser.
Outcome run(Parser parse, const Bytes &bytes, std::optional<size_t> file_bytes = {},
            std::optional<uint32_t> size = {}) {
    // Two limits can be set apart from each other: file_bytes shortens the stream, size changes
    // what the parser is told the object holds. Ending the object first gives codes such as -192
    // or -237, ending the file first gives -195.
    MemStream in(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(file_bytes.value_or(bytes.size()))));
    Record r;
    const int rc = parse(in.get(), size.value_or(static_cast<uint32_t>(bytes.size())), &r.rec);
    // Everything is copied out before the record and the stream go away at the end of the
    // function. The messages are all those since the last reset, so a caller that loops over cases
    // has to reset before each run.
    return {rc, entries(r.rec.content_list), messages(), in.position()};
}

// Releases of the content source, at the given lines only.
std::vector<Site> content_releases(std::initializer_list<int> lines) {
    std::vector<Site> out;
    for (const Site &s : testhost::releases())
        if (s.tag == "qelasf_content" && std::find(lines.begin(), lines.end(), s.line) != lines.end())
            out.push_back(s);
    return out;
}

// Used to prove that a length stated in the file was not trusted for an allocation: a buffer of
// that size would show up here. It gives 0 when nothing was allocated.
size_t largest_allocation() {
    size_t largest = 0;
    for (const Site &s : testhost::allocations()) largest = std::max(largest, s.size);
    return largest;
}

// The number (1 = first) of the first allocation at a site while fn runs.
size_t allocation_number(const Site &site, const std::function<void()> &fn) {
    testhost::reset();
    fn();
    const auto &all = testhost::allocations();
    const auto it = std::find(all.begin(), all.end(), site);
    const size_t n = it == all.end() ? 0 : static_cast<size_t>(it - all.begin()) + 1;
    testhost::reset();
    return n;
}

// A given length replaces the value's real size in the object, which makes it possible to state
// more bytes than are present. Left out, the real size stands.
Attr attr(const std::string &name, uint16_t type, const Bytes &value, std::optional<uint32_t> length = {}) {
    Attr a{name, type, value};
    a.length = length;
    return a;
}

std::string code(int c) { return "(" + std::to_string(c) + ")"; }

// Logged when reading or refusing a value fails inside the attribute parser. A value longer than
// the object is turned down earlier, and this message does not appear for it.
std::string attribute_failed(int c, const std::string &name) {
    return "qelasf ERROR: [asf_parse_content_attribute: 263] parsing attribute: failed " + code(c) +
           " with attribute: " + name;
}

// The messages that follow any failed attribute of an extended content description, from the
// inside out: the call, the common end of the descriptor parser, then the object parser. All carry
// the same code.
Lines descriptor_failed(int c) {
    return {"qelasf ERROR: [asf_parse_content_descriptor: 303] asf_parse_content_attribute failed " + code(c),
            "qelasf ERROR: [asf_parse_content_descriptor: 311] parsing content descriptor: failed " + code(c),
            "qelasf ERROR: [asf_parse_extended_content_description: 333] asf_parse_content_descriptor failed " +
                code(c)};
}

Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- attribute values, through the extended content description ----------------------

// Offset of the first descriptor's value in an extended content description
// payload whose first descriptor is named "N": count, name length, "N" and
// its NUL, type, value length.
constexpr long kFirstValue = 2 + 2 + 4 + 2 + 2;

struct AttrCase {
    const char *name;
    Attr attr;
    int rc;
    Entries entries;  // what the attribute appends
    Lines lines;
};

TEST_F(ContentTest, AttributeValuesBecomeTexts) {
    const std::string b4096(4096, 'B');
    // Empty results append nothing: a string of length 0, a single NUL, or a byte array starting
    // with zero. A byte array is cut at its first zero and may have up to 4096 bytes. A BOOL is
    // not reduced to 0 or 1: bytes 2C 01 are 0x012C and give "300". A BOOL of an odd size is only
    // warned about, and the types from 6 on are skipped silently.
    const AttrCase cases[] = {
        {"string", asfw::text_attr("N", "abc"), 0, {{"N", "abc"}}, {}},
        {"string of length 0", attr("N", 0, {}), 0, {}, {}},
        {"string of one NUL", asfw::text_attr("N", ""), 0, {}, {}},
        {"byte array", attr("N", 1, {0x61, 0x62, 0x63}), 0, {{"N", "abc"}}, {}},
        {"byte array up to its zero", attr("N", 1, {0x61, 0x00, 0x62}), 0, {{"N", "a"}}, {}},
        {"byte array beginning with zero", attr("N", 1, {0x00, 0x61}), 0, {}, {}},
        {"byte array of length 0", attr("N", 1, {}), 0, {}, {}},
        {"byte array of 4096 bytes", attr("N", 1, Bytes(b4096.begin(), b4096.end())), 0, {{"N", b4096}}, {}},
        {"byte array of 4097 bytes", attr("N", 1, Bytes(4097, 'B')), 0, {},
         {"qelasf WARN : [asf_parse_content_attribute: 171] parsing attribute: unsupported data-len for data-type "
          "BYTE_ARRAY: 4097"}},
        {"BOOL 4 bytes true", attr("N", 2, {0x01, 0, 0, 0}), 0, {{"N", "1"}}, {}},
        {"BOOL 2 bytes false", attr("N", 2, {0x00, 0x00}), 0, {{"N", "0"}}, {}},
        {"BOOL 2 bytes 300", attr("N", 2, {0x2C, 0x01}), 0, {{"N", "300"}}, {}},
        {"BOOL 4 bytes all set", attr("N", 2, Bytes(4, 0xFF)), 0, {{"N", "4294967295"}}, {}},
        {"BOOL of 1 byte", attr("N", 2, {0x01}), 0, {},
         {"qelasf WARN : [asf_parse_content_attribute: 187] parsing attribute: unsupported data-len for data-type "
          "BOOL: 1"}},
        {"BOOL of 0 bytes", attr("N", 2, {}), 0, {},
         {"qelasf WARN : [asf_parse_content_attribute: 187] parsing attribute: unsupported data-len for data-type "
          "BOOL: 0"}},
        {"BOOL of 8 bytes", attr("N", 2, Bytes(8, 1)), 0, {},
         {"qelasf WARN : [asf_parse_content_attribute: 187] parsing attribute: unsupported data-len for data-type "
          "BOOL: 8"}},
        {"DWORD", asfw::dword_attr("N", 1), 0, {{"N", "1"}}, {}},
        {"DWORD max", asfw::dword_attr("N", 0xFFFFFFFFu), 0, {{"N", "4294967295"}}, {}},
        {"QWORD max", asfw::qword_attr("N", UINT64_MAX), 0, {{"N", "18446744073709551615"}}, {}},
        {"WORD max", asfw::word_attr("N", 0xFFFF), 0, {{"N", "65535"}}, {}},
        {"GUID", attr("N", 6, Bytes(16, 0xAB)), 0, {}, {}},
        {"type 7", attr("N", 7, {1, 2, 3, 4}), 0, {}, {}},
        {"type 65535", attr("N", 65535, {1, 2, 3}), 0, {}, {}},
        {"type 65535 of length 0", attr("N", 65535, {}), 0, {}, {}},
    };
    for (const AttrCase &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        // The descriptor after it shows that exactly the value was consumed.
        const Bytes bytes = payload(asfw::extended_content_description({c.attr, asfw::text_attr("after", "z")}));
        const Outcome o = run(asf_parse_extended_content_description, bytes);
        EXPECT_EQ(o.rc, 0);
        Entries expected = c.entries;
        expected.emplace_back("after", "z");
        EXPECT_EQ(o.entries, expected);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(o.position, static_cast<long>(bytes.size()));
    }
}

TEST_F(ContentTest, AttributeValuesThatAreRefusedEndTheObject) {
    // The sizes are checked in two steps. First the stated length against the bytes left in the
    // object: "abc" with its NUL has 8, so 9 is refused with -159 and one warning. Then the length
    // against the type: a DWORD of 2, a QWORD of 4 or a WORD of 4 bytes fails the whole object,
    // unlike a BOOL of wrong size, which is only skipped.
    const AttrCase cases[] = {
        // The length check against the object comes before any look at the type.
        {"string one byte longer than the object", attr("N", 0, asfw::utf16("abc", true), 9), -159, {},
         {"qelasf WARN : [asf_parse_content_attribute: 158] parsing attribute: max_size(8) < data_len(9)"}},
        {"DWORD of 8 with 4 left", attr("N", 3, Buf().u32(1), 8), -159, {},
         {"qelasf WARN : [asf_parse_content_attribute: 158] parsing attribute: max_size(4) < data_len(8)"}},
        {"GUID longer than the object", attr("N", 6, Bytes(16, 0), 17), -159, {},
         {"qelasf WARN : [asf_parse_content_attribute: 158] parsing attribute: max_size(16) < data_len(17)"}},
        {"byte array of 5000 with 10 left", attr("N", 1, Bytes(10, 'x'), 5000), -159, {},
         {"qelasf WARN : [asf_parse_content_attribute: 158] parsing attribute: max_size(10) < data_len(5000)"}},
        {"DWORD of 2 bytes", attr("N", 3, {1, 0}), -217, {},
         {"qelasf WARN : [asf_parse_content_attribute: 216] parsing attribute: unsupported data-len for data-type "
          "DWORD: 2",
          attribute_failed(-217, "N")}},
        {"QWORD of 4 bytes", attr("N", 4, {1, 0, 0, 0}), -228, {},
         {"qelasf WARN : [asf_parse_content_attribute: 227] parsing attribute: unsupported data-len for data-type "
          "QWORD: 4",
          attribute_failed(-228, "N")}},
        {"WORD of 4 bytes", attr("N", 5, {1, 0, 0, 0}), -239, {},
         {"qelasf WARN : [asf_parse_content_attribute: 238] parsing attribute: unsupported data-len for data-type "
          "WORD: 4",
          attribute_failed(-239, "N")}},
        {"WORD of 0 bytes", attr("N", 5, {}), -239, {},
         {"qelasf WARN : [asf_parse_content_attribute: 238] parsing attribute: unsupported data-len for data-type "
          "WORD: 0",
          attribute_failed(-239, "N")}},
    };
    for (const AttrCase &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Bytes bytes = payload(asfw::extended_content_description({c.attr}));
        const Outcome o = run(asf_parse_extended_content_description, bytes);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_TRUE(o.entries.empty());
        EXPECT_EQ(o.lines, concat({c.lines, descriptor_failed(c.rc)}));
        // kFirstValue is 12, the end of the value length field. The stream still standing there
        // shows that the parser returned before touching the value.
        EXPECT_EQ(o.position, kFirstValue) << "a refused value is neither read nor skipped";
    }
}

// Values that run into the end of the file. A read fails with the reader's
// own message where it has one, then the decoder's; a value that is skipped
// meets the end as a skip past the end of a file on disk does: it is passed
// over and the object ends there.
TEST_F(ContentTest, AttributeValuesCutByTheEndOfTheFile) {
    // Values that are converted fail with -195, where the typed readers add a line of their own
    // and the BOOL path does not. Values that are skipped do not fail, as long as the skip is
    // short enough to be done by reading.
    const struct {
        const char *name;
        Attr attr;
        int rc;
        Lines lines;
    } cases[] = {
        {"string", asfw::text_attr("N", "abcdef"), -195,
         {"qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)"}},
        {"byte array", attr("N", 1, Bytes(10, 'x')), -195,
         {"qelasf ERROR: [asf_read_array_string: 269] asf_read_bytes failed (-195)"}},
        {"BOOL", attr("N", 2, {1, 0, 0, 0}), -195, {}},
        {"DWORD", asfw::dword_attr("N", 7), -195,
         {"qelasf ERROR: [asf_read_dword_string: 298] asf_read_bytes failed (-195)"}},
        {"QWORD", asfw::qword_attr("N", 7), -195,
         {"qelasf ERROR: [asf_read_qword_string: 280] asf_read_bytes failed (-195)"}},
        {"WORD", asfw::word_attr("N", 7), -195,
         {"qelasf ERROR: [asf_read_word_string: 316] asf_read_bytes failed (-195)"}},
        // Too long to be read through the stream's buffer: it is sought over,
        // which a memory stream refuses past its end.
        {"byte array of 10000 bytes", attr("N", 1, Bytes(10000, 'x')), -209,
         {"qelasf WARN : [asf_parse_content_attribute: 171] parsing attribute: unsupported data-len for data-type "
          "BYTE_ARRAY: 10000",
          "qelasf ERROR: [asf_skip_bytes: 208] asf_skip_bytes failed: fseek return value: -1 - seek length: 10000"}},
        // Skipped values.
        {"GUID", attr("N", 6, Bytes(16, 0)), 0, {}},
        {"byte array of 5000 bytes", attr("N", 1, Bytes(5000, 'x')), 0,
         {"qelasf WARN : [asf_parse_content_attribute: 171] parsing attribute: unsupported data-len for data-type "
          "BYTE_ARRAY: 5000"}},
        {"BOOL of 3 bytes", attr("N", 2, {1, 2, 3}), 0,
         {"qelasf WARN : [asf_parse_content_attribute: 187] parsing attribute: unsupported data-len for data-type "
          "BOOL: 3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Bytes bytes = payload(asfw::extended_content_description({c.attr}));
        // The file lacks the last byte of the value, while the parser is still told the full
        // payload size. The check against the object therefore passes, and only the read or skip
        // itself can notice the end.
        const Outcome o = run(asf_parse_extended_content_description, bytes, bytes.size() - 1);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_TRUE(o.entries.empty());
        // A failure adds the attribute's line and the three outer ones behind the reader's
        // message. A skipped value returns 0, so nothing may follow its own warning.
        const Lines failure = c.rc == 0 ? Lines{} : concat({{attribute_failed(c.rc, "N")}, descriptor_failed(c.rc)});
        EXPECT_EQ(o.lines, concat({c.lines, failure}));
    }
}

TEST_F(ContentTest, AttributeNamesAreTakenAsTheyAre) {
    // A name of length 0, and one that is a single NUL: both the empty name.
    Buf b;
    // Three descriptors written by hand, each as name length, name, type, value length, value. The
    // first has no name bytes at all, the second one NUL (2 bytes), the third "N" with its NUL (4
    // bytes). An empty name is no reason to drop the entry, in contrast to an empty value.
    b.u16(3);
    b.u16(0).u16(0).u16(6).bytes(asfw::utf16("v1", true));
    b.u16(2).bytes(asfw::utf16("", true)).u16(3).u16(4).u32(2);
    b.u16(4).bytes(asfw::utf16("N", true)).u16(5).u16(2).u16(9);
    const Outcome o = run(asf_parse_extended_content_description, b.data());
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.entries, (Entries{{"", "v1"}, {"", "2"}, {"N", "9"}}));
    EXPECT_TRUE(o.lines.empty());
}

TEST_F(ContentTest, NameInAFailureMessageIsNeverAFormat) {
    // The two-byte DWORD is there only to provoke the failure message that prints the name. The
    // percent signs must come out as they are; were the name used as a format, they would be taken
    // as conversions and read arguments that do not exist.
    const Bytes bytes = payload(asfw::extended_content_description({attr("%s%n%d", 3, {1, 0})}));
    const Outcome o = run(asf_parse_extended_content_description, bytes);
    EXPECT_EQ(o.rc, -217);
    // One warning about the length, the attribute's line, and three from the descriptor and the
    // object. The assertion also protects the access to the second line below.
    ASSERT_EQ(o.lines.size(), 5u);
    EXPECT_EQ(o.lines[1], attribute_failed(-217, "%s%n%d"));
}

TEST_F(ContentTest, NameThatCannotBeConvertedShowsAsNoneInTheFailureMessage) {
    const Bytes bytes = payload(asfw::extended_content_description({attr("N", 3, {1, 0})}));
    // The name's scratch buffer is the first allocation, its conversion the second.
    testhost::fail_allocation(2);
    const Outcome o = run(asf_parse_extended_content_description, bytes);
    // The failed conversion of the name is not an error by itself: parsing goes on without a name,
    // and the code returned is the one of the bad DWORD.
    EXPECT_EQ(o.rc, -217);
    ASSERT_EQ(o.lines.size(), 5u);
    EXPECT_EQ(o.lines[1], attribute_failed(-217, "(none)"));
}

// ---- extended content description ---------------------------------------------------------

TEST_F(ContentTest, DescriptorsAppendInFileOrderAndNamesRepeat) {
    // WM/Composer appears twice and both values must stay, since the list is no map. The non-ASCII
    // letter checks the way from UTF-16 in the file to UTF-8 in the entry.
    const Bytes bytes = payload(asfw::extended_content_description({
        asfw::text_attr("WM/AlbumTitle", "Album \xC3\x9C"),
        asfw::dword_attr("WM/TrackNumber", 7),
        asfw::text_attr("WM/Composer", "First"),
        asfw::bool_attr("IsVBR", 0),
        asfw::text_attr("WM/Composer", "Second"),
    }));
    const Outcome o = run(asf_parse_extended_content_description, bytes);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.entries, (Entries{{"WM/AlbumTitle", "Album \xC3\x9C"},
                                  {"WM/TrackNumber", "7"},
                                  {"WM/Composer", "First"},
                                  {"IsVBR", "0"},
                                  {"WM/Composer", "Second"}}));
    EXPECT_TRUE(o.lines.empty());
    // One release for each of the five descriptors, whatever the type of its value, since the
    // entry does not take over the working name.
    EXPECT_EQ(content_releases({312}), std::vector<Site>(5, {"qelasf_content", 312}))
        << "each descriptor's name is let go of";
}

TEST_F(ContentTest, DescriptorCountOfZeroAppendsNothing) {
    // The payload is just the 16-bit count. With no descriptors and no bytes left there is no
    // warning about a rest either.
    const Outcome o = run(asf_parse_extended_content_description, {0, 0});
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.entries.empty());
    EXPECT_TRUE(o.lines.empty());
}

TEST_F(ContentTest, ByteArrayOver4096IsSkippedAndLaterDescriptorsRead) {
    // The long value stands between two good ones: the first shows that earlier entries stay, the
    // last that the skip ended on the right byte.
    const Bytes bytes = payload(asfw::extended_content_description(
        {asfw::text_attr("before", "1"), attr("WM/Picture", 1, Bytes(5000, 0x42)), asfw::dword_attr("after", 2)}));
    const Outcome o = run(asf_parse_extended_content_description, bytes);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.entries, (Entries{{"before", "1"}, {"after", "2"}}));
    EXPECT_EQ(o.lines, Lines{"qelasf WARN : [asf_parse_content_attribute: 171] parsing attribute: unsupported "
                             "data-len for data-type BYTE_ARRAY: 5000"});
    // The 5000 bytes are passed over without a buffer to hold them, so no single allocation
    // reaches 4096.
    EXPECT_LT(largest_allocation(), 4096u);
}

TEST_F(ContentTest, DescriptorThatFailsKeepsTheEarlierOnes) {
    // The third descriptor is a DWORD of 2 bytes. It ends the object with its code, but what was
    // appended before it stays in the list, and the good descriptor behind it is not read.
    const Bytes bytes = payload(asfw::extended_content_description(
        {asfw::text_attr("WM/AlbumTitle", "Album"), asfw::dword_attr("WM/TrackNumber", 7), attr("Bad", 3, {7, 0}),
         asfw::text_attr("never", "read")}));
    const Outcome o = run(asf_parse_extended_content_description, bytes);
    EXPECT_EQ(o.rc, -217);
    EXPECT_EQ(o.entries, (Entries{{"WM/AlbumTitle", "Album"}, {"WM/TrackNumber", "7"}}));
    EXPECT_EQ(o.lines, concat({{"qelasf WARN : [asf_parse_content_attribute: 216] parsing attribute: unsupported "
                                "data-len for data-type DWORD: 2",
                                attribute_failed(-217, "Bad")},
                               descriptor_failed(-217)}));
}

TEST_F(ContentTest, DescriptorCutShortFailsAtTheFieldThatIsMissing) {
    // One descriptor "N" (name length 4) with a DWORD value, cut after n bytes
    // of the payload; the payload size says n as well.
    const Bytes full = payload(asfw::extended_content_description({asfw::dword_attr("N", 7)}));
    const std::string d = "qelasf ERROR: [asf_parse_content_descriptor: ";
    const struct {
        const char *name;
        size_t size;
        int rc;
        Lines lines;
    } cases[] = {
        {"count cut", 1, -192,
         {"qelasf ERROR: [asf_parse_extended_content_description: 325] reading Content Descriptors Count failed "
          "(-192)"}},
        {"no descriptor", 2, -192, {d + "279] reading Descriptor Name Length failed (-192)"}},
        {"name length cut", 3, -192, {d + "279] reading Descriptor Name Length failed (-192)"}},
        {"name cut", 7, -237, {d + "285] reading Descriptor Name failed (-237)"}},
        {"no data type", 8, -192, {d + "290] reading Descriptor Value Data Type failed (-192)"}},
        {"no value length", 10, -192, {d + "296] reading Descriptor Value Length failed (-192)"}},
        {"value cut", 13, -159,
         {"qelasf WARN : [asf_parse_content_attribute: 158] parsing attribute: max_size(1) < data_len(4)",
          d + "303] asf_parse_content_attribute failed (-159)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Outcome o = run(asf_parse_extended_content_description, Bytes(full.begin(), full.begin() + c.size));
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_TRUE(o.entries.empty());
        Lines expected = c.lines;
        // With a single byte not even the count can be read, so no descriptor is started and the
        // two closing messages do not appear.
        if (c.size > 1) {
            expected.push_back(d + "311] parsing content descriptor: failed " + code(c.rc));
            expected.push_back(
                "qelasf ERROR: [asf_parse_extended_content_description: 333] asf_parse_content_descriptor failed " +
                code(c.rc));
        }
        EXPECT_EQ(o.lines, expected);
    }
}

TEST_F(ContentTest, DescriptorCountLargerThanTheDescriptorsFails192) {
    // The last argument overrides the count that is written. After two descriptors the object is
    // used up, and the third fails at its first field, with the two good entries kept.
    const Bytes bytes = payload(asfw::extended_content_description(
        {asfw::text_attr("A", "1"), asfw::text_attr("B", "2")}, 3));
    const Outcome o = run(asf_parse_extended_content_description, bytes);
    EXPECT_EQ(o.rc, -192);
    EXPECT_EQ(o.entries, (Entries{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(o.lines,
              (Lines{"qelasf ERROR: [asf_parse_content_descriptor: 279] reading Descriptor Name Length failed (-192)",
                     "qelasf ERROR: [asf_parse_content_descriptor: 311] parsing content descriptor: failed (-192)",
                     "qelasf ERROR: [asf_parse_extended_content_description: 333] asf_parse_content_descriptor "
                     "failed (-192)"}));
}

TEST_F(ContentTest, BytesAfterTheLastDescriptorAreWarnedAboutAndSkipped) {
    const Bytes bytes = payload(asfw::extended_content_description({asfw::text_attr("A", "1")}, {}, {0xEE, 0xEE}));
    Bytes file = bytes;
    // A byte that belongs to whatever follows the object. The position checked at the end must be
    // in front of it, so the parser may skip its own 2 spare bytes but no more.
    file.push_back(0x42);
    MemStream in(file);
    Record r;
    EXPECT_EQ(asf_parse_extended_content_description(in.get(), static_cast<uint32_t>(bytes.size()), &r.rec), 0);
    EXPECT_EQ(entries(r.rec.content_list), (Entries{{"A", "1"}}));
    EXPECT_EQ(messages(), Lines{"qelasf WARN : [asf_parse_extended_content_description: 338] remaining bytes in "
                                "extended content description: 2"});
    EXPECT_EQ(in.position(), static_cast<long>(bytes.size()));
}

// A content entry that cannot be allocated is lost with its message; the
// object goes on and the parser succeeds.
TEST_F(ContentTest, EntryThatCannotBeAllocatedIsLost) {
    // Both parsers append through the same function, so losing the first entry looks the same in
    // both: one message, a return of 0, and the second text as the only entry.
    const struct {
        const char *name;
        Parser parser;
        Bytes bytes;
        Entries kept;
    } cases[] = {
        {"extended content description", asf_parse_extended_content_description,
         payload(asfw::extended_content_description({asfw::text_attr("A", "1"), asfw::text_attr("B", "2")})),
         {{"B", "2"}}},
        {"content description", asf_parse_content_description,
         payload(asfw::content_description({"T", "A", "", "", ""})), {{"Author", "A"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        // The trial run finds the first allocation of an entry, which comes after several for
        // working texts. Failing by this number hits the entry itself and leaves the reading of
        // its text intact.
        const size_t nth = allocation_number({"qelasf_content", 64}, [&] { run(c.parser, c.bytes); });
        ASSERT_GT(nth, 0u);
        testhost::fail_allocation(nth);
        const Outcome o = run(c.parser, c.bytes);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.entries, c.kept);
        EXPECT_EQ(o.lines, Lines{"qelasf ERROR: [asf_add_content_text: 66] calloc failed"});
    }
}

// ---- content description --------------------------------------------------------------------

TEST_F(ContentTest, ContentDescriptionAppendsItsFiveTextsUnderFixedNames) {
    const Bytes bytes = payload(asfw::content_description({"T", "Au", "\xC2\xA9 C", "D", "R"}));
    const Outcome o = run(asf_parse_content_description, bytes);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.entries,
              (Entries{{"Title", "T"},
                       {"Author", "Au"},
                       {"Copyright", "\xC2\xA9 C"},
                       {"Comment", "D"},
                       {"Rating", "R"}}));
    EXPECT_TRUE(o.lines.empty());
    EXPECT_EQ(o.position, static_cast<long>(bytes.size()));
    // One release site per text, in the order of the object. All five working texts are let go of,
    // so the entries must hold copies of their own.
    EXPECT_EQ(content_releases({111, 117, 123, 129, 135}), (std::vector<Site>{{"qelasf_content", 111},
                                                                      {"qelasf_content", 117},
                                                                      {"qelasf_content", 123},
                                                                      {"qelasf_content", 129},
                                                                      {"qelasf_content", 135}}));
}

TEST_F(ContentTest, ContentDescriptionSkipsEmptyTexts) {
    const struct {
        const char *name;
        asfw::ContentDesc desc;
        Entries entries;
    } cases[] = {
        {"all lengths 0", {"", "", "", "", "", false}, {}},
        {"description without NUL", {"", "", "", "hello", "", false}, {{"Comment", "hello"}}},
        {"only author and rating", {"", "A", "", "", "R"}, {{"Author", "A"}, {"Rating", "R"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Outcome o = run(asf_parse_content_description, payload(asfw::content_description(c.desc)));
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.entries, c.entries);
        EXPECT_TRUE(o.lines.empty());
    }
    // Lengths holding only NUL characters give the empty text too.
    const Bytes nuls = Buf().u16(2).u16(0).u16(0).u16(4).u16(0).zeros(6);
    const Outcome o = run(asf_parse_content_description, nuls);
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.entries.empty());
    EXPECT_TRUE(o.lines.empty());
}

TEST_F(ContentTest, ContentDescriptionThatCannotBeReadFails) {
    const Bytes full = payload(asfw::content_description({"Title", "Author", "Copyright", "", ""}));
    const std::string f = "qelasf ERROR: [asf_parse_content_description: ";
    // The object starts with five 16-bit lengths, 10 bytes. A size of 8 is too small for them
    // (-192), a file of 6 bytes ends inside them (-195). A size of 20 leaves 10 bytes for a title
    // of 12, so the text is refused with -237 before it is read.
    const struct {
        const char *name;
        std::optional<size_t> file_bytes;
        std::optional<uint32_t> size;
        int rc;
        Entries entries;
        Lines lines;
    } cases[] = {
        {"payload of 8 bytes", {}, 8, -192, {},
         {f + "98] reading content description failed (-192)", f + "146] parsing content description failed (-192)"}},
        {"file ends in the lengths", 6, {}, -195, {},
         {f + "98] reading content description failed (-195)", f + "146] parsing content description failed (-195)"}},
        {"title longer than the object", {}, 20, -237, {}, {f + "146] parsing content description failed (-237)"}},
        // Title (12 bytes) and Author (14 bytes) are read, the file ends in Copyright.
        {"file ends in the copyright", 10 + 12 + 14 + 4, {}, -195, {{"Title", "Title"}, {"Author", "Author"}},
         {"qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)",
          f + "146] parsing content description failed (-195)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Outcome o = run(asf_parse_content_description, full, c.file_bytes, c.size);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.entries, c.entries);
        EXPECT_EQ(o.lines, c.lines);
    }
}

TEST_F(ContentTest, BytesAfterTheRatingAreWarnedAboutAndSkipped) {
    // The 4 bytes behind the rating belong to the object: they are warned about with their number
    // and skipped, and the extra byte added to the file must remain unread.
    const Bytes bytes = payload(asfw::content_description({"T", "", "", "", "R"}, {1, 2, 3, 4}));
    Bytes file = bytes;
    file.push_back(0x42);
    MemStream in(file);
    Record r;
    EXPECT_EQ(asf_parse_content_description(in.get(), static_cast<uint32_t>(bytes.size()), &r.rec), 0);
    EXPECT_EQ(entries(r.rec.content_list), (Entries{{"Title", "T"}, {"Rating", "R"}}));
    EXPECT_EQ(messages(),
              Lines{"qelasf WARN : [asf_parse_content_description: 138] remaining bytes in content description: 4"});
    EXPECT_EQ(in.position(), static_cast<long>(bytes.size()));
}

// Through the entry point: every content object appends to the one list, in
// the order the header holds them.
TEST_F(ContentTest, ContentObjectsOfAHeaderAppendInObjectOrder) {
    // The two content descriptions are split by other objects on purpose. A second one neither
    // replaces the first nor merges with it: Title appears twice, each time where its object
    // stands.
    const Bytes file_bytes = asfw::header({
        asfw::content_description({"First", "", "", "", ""}),
        asfw::extended_content_description({asfw::text_attr("WM/Genre", "Rock")}),
        asfw::header_extension({asfw::metadata({asfw::word_attr("M", 1)}),
                                asfw::metadata_library({asfw::qword_attr("L", 2)})}),
        asfw::content_description({"Second", "", "", "D", ""}),
    });
    asfw::TempFile file(file_bytes);
    asf_metainfos *record = nullptr;
    // Only on success is there a record to look at and to release below, hence the assertion
    // instead of a mere expectation.
    ASSERT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 0);
    EXPECT_EQ(entries(record->content_list), (Entries{{"Title", "First"},
                                                      {"WM/Genre", "Rock"},
                                                      {"M", "1"},
                                                      {"L", "2"},
                                                      {"Title", "Second"},
                                                      {"Comment", "D"}}));
    EXPECT_TRUE(messages().empty());
    qelasf_free_metainfos(record);
}

// ---- lengths that the file cannot back -------------------------------------------------------

// A small file whose content objects claim long texts: each fails as its
// short read would, without allocating what the file does not hold.
TEST_F(ContentTest, LongLengthsInASmallFileAreNotAllocated) {
    const uint32_t big = 0xFFFF0000u;  // a metadata object of nearly 4 GiB
    // The value length is chosen to fill the object exactly: 24 for the object header, 2 for the
    // count, 12 for the record and 8 for "Big" with its NUL make 46. So no length check inside the
    // object can object, and the end of the file is what stops the read.
    const Bytes metadata = asfw::object(
        asfw::ids::metadata, Buf().u16(1).u16(0).u16(0).u16(8).u16(0).u32(big - 46).bytes(asfw::utf16("Big", true)),
        big);
    // The header object claims room for the long child as well.
    const auto header = [](const Bytes &child, uint64_t child_size) {
        // 30 is the fixed part of a header object: 24 bytes of object header, a 4-byte count and 2
        // reserved bytes. The total is stated, not real, so that the header does not turn the
        // child down as too large.
        return asfw::header({child}, {}, 30 + child_size);
    };
    const struct {
        const char *name;
        Bytes file;
        Lines lines;
    } cases[] = {
        {"descriptor name of 65535 bytes",
         header(asfw::object(asfw::ids::extended_content_description, Buf().u16(1).u16(65535).utf16("ab"), 24 + 70000),
                24 + 70000),
         {"qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)",
          "qelasf ERROR: [asf_parse_content_descriptor: 285] reading Descriptor Name failed (-195)",
          "qelasf ERROR: [asf_parse_content_descriptor: 311] parsing content descriptor: failed (-195)",
          "qelasf ERROR: [asf_parse_extended_content_description: 333] asf_parse_content_descriptor failed (-195)"}},
        {"title of 60000 bytes",
         header(asfw::object(asfw::ids::content_description, Buf().u16(60000).zeros(8).utf16("ab"), 24 + 60010),
                24 + 60010),
         {"qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)",
          "qelasf ERROR: [asf_parse_content_description: 146] parsing content description failed (-195)"}},
        {"metadata value of 4 GiB", header(asfw::header_extension({metadata}, big, big + 46ull), big + 46ull),
         {"qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)",
          attribute_failed(-195, "Big"),
          "qelasf ERROR: [asf_parse_metadata_object: 382] asf_parse_content_attribute failed",
          "qelasf ERROR: [asf_parse_metadata_object: 397] parsing metadata object failed (-195)",
          "qelasf ERROR: [asf_parse_header_extension_object: 101] asf_parse_metadata_object failed (-195)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        // Guards the test itself: a builder that really wrote the claimed bytes would make the
        // case pointless.
        ASSERT_LT(c.file.size(), 200u);
        asfw::TempFile file(c.file);
        asf_metainfos *record = nullptr;
        // The entry point turns the inner -195 into 10 and leaves the caller's pointer null, so
        // there is nothing to release here.
        EXPECT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 10);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(messages(),
                  concat({c.lines,
                          {"qelasf ERROR: [asf_parse_header_object: 285] parsing header object failed (-195)",
                           "qelasf ERROR: [qelasf_get_metainfos: 107] parsing header object failed (-195)"}}));
        // The claimed lengths run from 60000 bytes to nearly 4 GiB; an allocation of that size
        // before reading would exceed this limit at once.
        EXPECT_LT(largest_allocation(), 4096u);
    }
}

// ---- metadata and metadata library -----------------------------------------------------------

struct MetadataKind {
    // Two parsers with the same record layout and the same flow are tested with one set of tests.
    // What differs is held here: the function name in messages, the numbers of the log and release
    // sites, and the wording.
    const char *function;
    Parser parse;
    asfw::Bytes (*make)(const std::vector<Attr> &, std::optional<uint16_t>, const Bytes &);
    int count_log, record_log, name_log, attribute_log, object_log, remaining_log;
    // A record's name is let go of at the first site when the record is done, and at the second
    // when a failure ends the object. The two keep a normal end apart from an aborted one.
    int record_release, failure_release;
    const char *object_message, *remaining_message;
};

const MetadataKind kMetadata{"asf_parse_metadata_object", asf_parse_metadata_object, asfw::metadata, 362, 369,
                             378, 382, 397, 389, 385, 398, "parsing metadata object failed",
                             "remaining bytes in metadata object"};
const MetadataKind kMetadataLibrary{"asf_parse_metadata_library_object",
                                    asf_parse_metadata_library_object,
                                    asfw::metadata_library,
                                    418,
                                    425,
                                    434,
                                    438,
                                    453,
                                    445,
                                    441,
                                    454,
                                    "parsing metadata library object failed",
                                    "remaining bytes in metadata library object"};

// The parameter is a pointer to one of the two constants above, which have static storage and so
// outlive every test. A further kind of object would need a constant of its own and a place in the
// instantiation below.
class MetadataTest : public testhost::HostTest, public ::testing::WithParamInterface<const MetadataKind *> {
protected:
    const MetadataKind &kind() const { return *GetParam(); }
    // Callers pass the warning level with its trailing blank, "WARN ", to get the same padding as
    // in the library's output.
    std::string line(const char *level, int number, const std::string &message) const {
        return std::string("qelasf ") + level + ": [" + kind().function + ": " + std::to_string(number) + "] " +
               message;
    }
    std::string object_failed(int c) const {
        // The inner brackets are needed: object_message is a plain C string, and adding the
        // literal blank to it directly would not compile. Joined to the code first, the blank is
        // part of a std::string.
        return line("ERROR", kind().object_log, kind().object_message + (" " + code(c)));
    }
    std::string attribute_failed_line() const {
        return line("ERROR", kind().attribute_log, "asf_parse_content_attribute failed");
    }
    // The count overrides the number of records written, and trailing adds bytes behind the last
    // one that still belong to the object.
    Bytes object_payload(const std::vector<Attr> &attrs, std::optional<uint16_t> count = {},
                         const Bytes &trailing = {}) const {
        return payload(kind().make(attrs, count, trailing));
    }
};

INSTANTIATE_TEST_SUITE_P(Objects, MetadataTest, ::testing::Values(&kMetadata, &kMetadataLibrary),
                         [](const auto &info) {
                             // The names become part of the test names and must be unique;
                             // comparing the address is enough, as the parameters are the
                             // constants themselves.
                             return std::string(info.param == &kMetadata ? "Metadata" : "Library");
                         });

TEST_P(MetadataTest, CountOfZeroAppendsNothing) {
    const Outcome o = run(kind().parse, {0, 0});
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.entries.empty());
    EXPECT_TRUE(o.lines.empty());
}

TEST_P(MetadataTest, RecordsAppendTheirNameAndValueOnly) {
    // Stream and language numbers are set to values other than their defaults to show that they
    // leave no trace in the entries: neither name nor value changes.
    Attr peak = asfw::dword_attr("WM/WMADRCPeakReference", 32161);
    peak.stream = 2;
    Attr language = asfw::text_attr("WM/Genre", "Rock");
    language.language = 3;
    language.stream = 1;
    // Eight records, six entries: the GUID is skipped silently and the byte array of 4097 bytes
    // with a warning. "Blob" ends at its zero byte. "Big" takes 80002 bytes with its NUL, more
    // than 16 bits can state, so the test would fail if the 32-bit length were narrowed on its
    // way.
    const Bytes bytes = object_payload({
        peak,
        asfw::bool_attr("IsVBR", 1, 2),
        attr("WM/MediaClassPrimaryID", 6, Bytes(16, 0xD1)),
        language,
        asfw::qword_attr("WM/EncodingTime", 128288854690000000ull),
        attr("WM/Picture", 1, Bytes(4097, 0x50)),
        attr("Blob", 1, {'x', 'y', 0, 'z'}),
        asfw::text_attr("Big", std::string(40000, 'b')),  // longer than a 16-bit length could say
    });
    const Outcome o = run(kind().parse, bytes);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.entries, (Entries{{"WM/WMADRCPeakReference", "32161"},
                                  {"IsVBR", "1"},
                                  {"WM/Genre", "Rock"},
                                  {"WM/EncodingTime", "128288854690000000"},
                                  {"Blob", "xy"},
                                  {"Big", std::string(40000, 'b')}}));
    EXPECT_EQ(o.lines, Lines{"qelasf WARN : [asf_parse_content_attribute: 171] parsing attribute: unsupported data-len "
                             "for data-type BYTE_ARRAY: 4097"});
    EXPECT_EQ(o.position, static_cast<long>(bytes.size()));
    // All eight names go by the ordinary path, including those of the two skipped records, and
    // none by the failure path.
    EXPECT_EQ(content_releases({kind().record_release, kind().failure_release}),
              std::vector<Site>(8, {"qelasf_content", kind().record_release}));
}

TEST_P(MetadataTest, DataLongerThanTheObjectFails159) {
    // "ab" with its NUL has 6 bytes, stated as 7. The record is the last one, so nothing else
    // remains that could make up for the missing byte.
    const Bytes bytes = object_payload({asfw::dword_attr("Keep", 1), attr("N", 0, asfw::utf16("ab", true), 7)});
    const Outcome o = run(kind().parse, bytes);
    EXPECT_EQ(o.rc, -159);
    EXPECT_EQ(o.entries, (Entries{{"Keep", "1"}}));
    EXPECT_EQ(o.lines,
              (Lines{"qelasf WARN : [asf_parse_content_attribute: 158] parsing attribute: max_size(6) < data_len(7)",
                     attribute_failed_line(), object_failed(-159)}));
}

TEST_P(MetadataTest, AttributeThatFailsReleasesTheNameAndEndsTheObject) {
    // A WORD of 4 bytes in the middle of two good records. The one before it stays in the list,
    // the one behind it is not read.
    const Bytes bytes = object_payload({asfw::text_attr("Keep", "1"), attr("Bad", 5, {1, 0, 0, 0}),
                                        asfw::text_attr("never", "read")});
    const Outcome o = run(kind().parse, bytes);
    EXPECT_EQ(o.rc, -239);
    EXPECT_EQ(o.entries, (Entries{{"Keep", "1"}}));
    EXPECT_EQ(o.lines, (Lines{"qelasf WARN : [asf_parse_content_attribute: 238] parsing attribute: unsupported "
                              "data-len for data-type WORD: 4",
                              attribute_failed(-239, "Bad"), attribute_failed_line(), object_failed(-239)}));
    // The first name is released when its record is done, the second by the failure path. Both
    // appearing once shows that the name is neither lost nor released twice when the attribute
    // fails.
    EXPECT_EQ(content_releases({kind().record_release, kind().failure_release}),
              (std::vector<Site>{{"qelasf_content", kind().record_release},
                                 {"qelasf_content", kind().failure_release}}));
}

TEST_P(MetadataTest, CountLargerThanTheRecordsFails192AtTheMissingOne) {
    // Two records are written but 3 are stated. The third record finds no bytes left and fails
    // with -192, and the two entries stay.
    const Bytes bytes = object_payload({asfw::text_attr("A", "1"), asfw::word_attr("B", 2)}, 3);
    const Outcome o = run(kind().parse, bytes);
    EXPECT_EQ(o.rc, -192);
    EXPECT_EQ(o.entries, (Entries{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(o.lines, (Lines{line("ERROR", kind().record_log, "reading Description Record failed (-192)"),
                              object_failed(-192)}));
}

TEST_P(MetadataTest, CutShortFailsAtTheFieldThatIsMissing) {
    // One record named "N" (4 bytes) with a WORD value, cut after n bytes.
    const Bytes full = object_payload({asfw::word_attr("N", 7)});
    const struct {
        const char *name;
        size_t size;
        int rc;
        Lines lines;
    } cases[] = {
        {"count cut", 1, -192, {line("ERROR", kind().count_log, "reading Description Records Count failed (-192)")}},
        {"record cut", 13, -192,
         {line("ERROR", kind().record_log, "reading Description Record failed (-192)"), object_failed(-192)}},
        {"name cut", 17, -237,
         {line("ERROR", kind().name_log, "reading Description Record Name Length failed (-237)"), object_failed(-237)}},
        {"value cut", 19, -159,
         {"qelasf WARN : [asf_parse_content_attribute: 158] parsing attribute: max_size(1) < data_len(2)",
          attribute_failed_line(), object_failed(-159)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Outcome o = run(kind().parse, Bytes(full.begin(), full.begin() + static_cast<long>(c.size)));
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_TRUE(o.entries.empty());
        EXPECT_EQ(o.lines, c.lines);
    }
}

TEST_P(MetadataTest, BytesAfterTheLastRecordAreWarnedAboutAndSkipped) {
    const Bytes bytes = object_payload({asfw::text_attr("A", "1")}, {}, {1, 2, 3, 4});
    Bytes file = bytes;
    file.push_back(0x42);
    // The stream holds one byte more than the parser is told about, so the final position tells a
    // skip to the end of the object from one to the end of the file.
    MemStream in(file);
    Record r;
    EXPECT_EQ(kind().parse(in.get(), static_cast<uint32_t>(bytes.size()), &r.rec), 0);
    EXPECT_EQ(entries(r.rec.content_list), (Entries{{"A", "1"}}));
    EXPECT_EQ(messages(), Lines{line("WARN ", kind().remaining_log, std::string(kind().remaining_message) + ": 4")});
    EXPECT_EQ(in.position(), static_cast<long>(bytes.size()));
}

TEST_P(MetadataTest, ValueLongerThanTheFileIsNotAllocated) {
    // The object claims nearly 4 GiB; the file holds a few bytes of the value.
    const uint32_t size = 0xFFFFFFF0u;
    // The value length is the rest of the claimed size after the count (2), the fixed part of the
    // record (12) and the name "N" with its NUL (4). It fits the object exactly, so the check
    // against the object passes and only the file can show that the value is not there.
    const Bytes bytes = Buf().u16(1).u16(0).u16(0).u16(4).u16(0).u32(size - 2 - 12 - 4).bytes(asfw::utf16("N", true))
                            .bytes(asfw::utf16("abc"));
    FileStream in(bytes);
    ASSERT_NE(in.get(), nullptr);
    Record r;
    EXPECT_EQ(kind().parse(in.get(), size, &r.rec), -195);
    EXPECT_EQ(r.rec.content_list, nullptr);
    EXPECT_EQ(messages(), (Lines{"qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)",
                                 attribute_failed(-195, "N"), attribute_failed_line(), object_failed(-195)}));
    // The read fails after the few bytes present, without a buffer for the nearly 4 GiB that were
    // stated.
    EXPECT_LT(largest_allocation(), 4096u);
}

TEST_P(MetadataTest, EntryThatCannotBeAllocatedIsLost) {
    const Bytes bytes = object_payload({asfw::dword_attr("A", 1), asfw::dword_attr("B", 2)});
    // The first entry allocated belongs to "A". Its record is still consumed in full, which is why
    // "B" can be read and is the only entry left.
    const size_t nth = allocation_number({"qelasf_content", 64}, [&] { run(kind().parse, bytes); });
    ASSERT_GT(nth, 0u);
    testhost::fail_allocation(nth);
    const Outcome o = run(kind().parse, bytes);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.entries, (Entries{{"B", "2"}}));
    EXPECT_EQ(o.lines, Lines{"qelasf ERROR: [asf_add_content_text: 66] calloc failed"});
}

// ---- bit rate mode from the content list -----------------------------------------------------

// A content list over constant texts; the finder only reads it.
class List {
public:
    // The vector gets its full size before any address is taken and is not resized later, so the
    // next pointers stay valid. Copying a List would leave the copy's pointers aimed at the
    // original's nodes, so the cases below build each one in place.
    List(std::initializer_list<std::pair<const char *, const char *>> items) : nodes_(items.size()) {
        size_t i = 0;
        for (const auto &[name, value] : items) {
            // The struct wants writable texts while the tests pass literals. The cast holds only
            // as long as nothing writes to these texts or hands the list to asf_free_content_list.
            nodes_[i].name = const_cast<char *>(name);
            nodes_[i].value = const_cast<char *>(value);
            nodes_[i].next = i + 1 < items.size() ? &nodes_[i + 1] : nullptr;
            ++i;
        }
    }
    // An empty list is a null head. Taking the address of element 0 of an empty vector would be
    // undefined, so that case is answered separately.
    const asf_content *head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

private:
    std::vector<asf_content> nodes_;
};

TEST_F(ContentTest, BitrateModeFollowsIsVBRAndIsCBR) {
    const struct {
        const char *name;
        List list;
        const char *mode;
    } cases[] = {
        {"empty list", {}, nullptr},
        {"IsVBR true", {{"IsVBR", "1"}}, "vbr"},
        {"IsCBR true", {{"Title", "x"}, {"IsCBR", "1"}}, "cbr"},
        {"IsVBR wins over an earlier IsCBR", {{"IsCBR", "1"}, {"IsVBR", "1"}}, "vbr"},
        {"IsVBR wins over a later IsCBR", {{"IsVBR", "1"}, {"IsCBR", "1"}}, "vbr"},
        {"IsVBR false", {{"IsVBR", "0"}}, nullptr},
        {"IsVBR false, IsCBR true", {{"IsVBR", "0"}, {"IsCBR", "1"}}, "cbr"},
        {"names in any case", {{"isvbr", "1"}}, "vbr"},
        {"ISCBR", {{"ISCBR", "1"}}, "cbr"},
        {"other true texts", {{"IsVBR", "01"}, {"IsVBR", "true"}, {"IsVBR", "2"}, {"IsCBR", "1 "}}, nullptr},
        {"other names", {{"IsVBR2", "1"}, {"WM/IsVBR", "1"}, {"Title", "IsVBR"}}, nullptr},
        {"entries without a name or value", {{nullptr, "1"}, {"IsVBR", nullptr}, {"IsCBR", nullptr}}, nullptr},
        {"a true one after entries without texts", {{nullptr, nullptr}, {"IsVBR", "1"}}, "vbr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *mode = asf_find_bitrate_mode_from_content(c.list.head());
        if (c.mode) {
            ASSERT_NE(mode, nullptr);
            EXPECT_STREQ(mode, c.mode);
        } else {
            EXPECT_EQ(mode, nullptr);
        }
    }
    // Holds for all cases together, since nothing resets the records between them: the finder
    // allocates nothing, and callers have no answer to release.
    EXPECT_TRUE(testhost::allocations().empty());
}

TEST_F(ContentTest, BitrateModeMatchesTheOneOfEveryValueType) {
    const struct {
        const char *name;
        Attr attr;
        const char *mode;
    } cases[] = {
        {"BOOL", asfw::bool_attr("IsVBR", 1), "vbr"},
        {"BOOL of 2 bytes", asfw::bool_attr("IsCBR", 1, 2), "cbr"},
        {"WORD", asfw::word_attr("IsVBR", 1), "vbr"},
        {"DWORD", asfw::dword_attr("IsVBR", 1), "vbr"},
        {"QWORD", asfw::qword_attr("IsCBR", 1), "cbr"},
        {"string", asfw::text_attr("IsVBR", "1"), "vbr"},
        {"byte array", attr("IsVBR", 1, {'1'}), "vbr"},
        {"false BOOL", asfw::bool_attr("IsVBR", 0), nullptr},
        {"BOOL of value 2", asfw::bool_attr("IsVBR", 2), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Bytes bytes = payload(asfw::extended_content_description({c.attr}));
        MemStream in(bytes);
        Record r;
        ASSERT_EQ(asf_parse_extended_content_description(in.get(), static_cast<uint32_t>(bytes.size()), &r.rec), 0);
        const char *mode = asf_find_bitrate_mode_from_content(r.rec.content_list);
        // Null is mapped to the word none on both sides, so that expected and found can be
        // compared as strings without passing null to std::string.
        EXPECT_EQ(mode ? std::string(mode) : "none", c.mode ? std::string(c.mode) : "none");
    }
}

TEST_F(ContentTest, FreeingAnEmptyContentListReleasesNothing) {
    // A list that received no entries has a null head, which is what the destructor of Record
    // passes on in many of these tests.
    asf_free_content_list(nullptr);
    EXPECT_TRUE(testhost::releases().empty());
}

}  // namespace
