// The header walk: object framing, the object-type table, the dispatch of
// the objects inside the header object and its header extension, and what
// the walk settles at its end.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "asf_writer.h"
#include "corpus.h"
#include "qelasf_host.h"
#include "qelasf_intern.h"
#include "test_host.h"

namespace {

using asfw::Bytes;
using asfw::concat;
using asfw::header;
using asfw::header_extension;
using asfw::object;
namespace ids = asfw::ids;
using testhost::messages;
using testhost::Site;
using Lines = std::vector<std::string>;

constexpr char kWalk[] = "asf_parse_header_object";
constexpr char kExt[] = "asf_parse_header_extension_object";
constexpr char kObjHeader[] = "asf_read_objheader";

// A console line as messages() returns it, without its timestamp. Function, number and text must
// all match, so a message that moves within the library's source needs its number changed here.
std::string error(const std::string &function, int line, const std::string &message) {
    return "qelasf ERROR: [" + function + ": " + std::to_string(line) + "] " + message;
}
std::string warn(const std::string &function, int line, const std::string &message) {
    return "qelasf WARN : [" + function + ": " + std::to_string(line) + "] " + message;
}
// The line the walk adds when a child's parser or skip fails, or when the child overruns the
// header object (-234). It doesn't follow a child header that cannot be read or a child size below
// 24: those end the walk with their own line.
std::string child_failed(int code) {
    return error(kWalk, 285, "parsing header object failed (" + std::to_string(code) + ")");
}
std::string entry_failed(int code) {
    return error("qelasf_get_metainfos", 107, "parsing header object failed (" + std::to_string(code) + ")");
}

// What the object header reader says for its four failures. In the cases below they come with
// these codes: kEof -1 when not one byte is left in the file, kCounterShort -30 when the enclosing
// object has fewer than 24 bytes left, kIncomplete -39 when the file ends part way through the 24
// bytes, and kTooLarge -47 for a size of 2^32 or more.
const std::string kEof = warn(kObjHeader, 34, "reading object header failed: ERR_EOF");
const std::string kCounterShort = warn(kObjHeader, 29, "reading object header failed: max_size < object header");
const std::string kIncomplete = warn(kObjHeader, 38, "reading object header failed: incomplete header");
const std::string kTooLarge = warn(kObjHeader, 46, "reading object header failed: file size not supported");

// An object of a type the table does not know, with n payload bytes.
Bytes unknown(size_t n) { return object(ids::unknown, Bytes(n, 0xAB)); }

// n must not exceed the size, or the range runs past the end of the vector. With n = 26 a header
// object keeps its 24-byte object header and 2 of the 4 count bytes.
Bytes prefix(const Bytes &bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// A recognisable maximum bit rate tells which file properties object reached the record: 999 is
// used at the top level, 777 inside the extension.
asfw::FileProps props_with_bitrate(uint32_t max_bitrate) {
    asfw::FileProps p;
    p.max_bitrate = max_bitrate;
    return p;
}

// Copies the list, in its order, into values that EXPECT_EQ can compare and print. A null name or
// value becomes a placeholder text, since a std::string can't be built from null.
std::vector<std::pair<std::string, std::string>> entries(const asf_content *head) {
    std::vector<std::pair<std::string, std::string>> out;
    for (; head; head = head->next) out.emplace_back(head->name ? head->name : "<none>", head->value ? head->value : "<none>");
    return out;
}

// One call of the walk on a file with these bytes, with the records and
// working lists it filled; releases them all afterwards.
class Walk {
public:
    // Calls the walk directly instead of the entry point, so that the lists and the stream
    // position can be looked at. If the file does not open, rc stays 1 and position -1, which the
    // tests' checks for 0 and a real offset reject.
    explicit Walk(const Bytes &bytes) : file_(bytes) {
        FILE *in = fopen(file_.path().c_str(), "rb");
        if (!in) return;
        record.fileinfo = &info;
        rc = asf_parse_header_object(in, &record, &info, &streams, &codecs);
        position = ftello(in);
        fclose(in);
    }
    // The record and info live in this object, so only what hangs off them is released: the lists
    // and the texts. Anything left would be reported as a leak by HostTest. The texts are checked
    // first because the test host counts a release of null as misuse.
    ~Walk() {
        asf_free_content_list(record.content_list);
        asf_free_stream_list(streams);
        asf_free_codec_list(codecs);
        for (char *text : {info.creation_date, info.creation_time, info.bitrate_mode})
            if (text) slab_cbcontext_free(text, "test", 0);
    }
    // A copy would release the same lists a second time, and its record would still point at the
    // first object's info.
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    int rc = 1;
    long long position = -1;
    asf_metainfos record{};
    asf_fileinfo info{};
    asf_stream *streams = nullptr;
    asf_codec *codecs = nullptr;

private:
    asfw::TempFile file_;
};

class WalkTest : public testhost::HostTest {};

// ---- failures ---------------------------------------------------------------------

struct Failure {
    // Also the test's name, so only letters, digits and underscores, and no two alike.
    std::string name;
    Bytes file;
    int code;
    Lines lines;  // before the entry point's own line
};

void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

// Each case is a broken file with its code and the console lines in the order written, innermost
// first. Sizes follow from the parts: an object header is 24 bytes, an empty header object 30 and
// an empty header extension object 46. So header({}, 1, 54) promises room for one more object
// header that the file doesn't hold.
std::vector<Failure> failures() {
    // 30 bytes. Cut to 23 it ends in the object header, cut to 26 in the count, which fills bytes
    // 24 to 27.
    const Bytes truncated_header = header({});
    // The sizes promise 24 bytes of extension data (46 + 24 = 70, 30 + 70 = 100), but the file
    // stops after 76 bytes. Reading the child header there meets the end of file at once; five
    // more bytes make it an incomplete header instead.
    const Bytes extension_without_data = header({header_extension({}, 24, 70)}, 1, 100);
    // The extension's data size field follows 18 reserved bytes, so it fills bytes 72 to 75 of the
    // file. The case cuts at 30 + 24 + 20 = 74, halfway through it, while the object's declared 30
    // payload bytes leave room: the error is then -195 for the file rather than -192 for the
    // object.
    const Bytes ext_cut = header({object(ids::header_extension, Bytes(30))});
    // Codes depend on which limit is hit. Header sizes 27 and 29 leave 3 and 5 of the 6 bytes for
    // count and reserved bytes, so -192 comes from the declared size; a file cut short there gives
    // -195. The overrun check compares payloads: a child of size 1000 has 976 bytes against 0
    // left, one of 33 has 9 against 4. An extension child of size 29 wants 5 of the 4 bytes left
    // and gives -94. A size of 23 cannot cover the object header itself and gives -201, -230 or
    // -89, depending on the level.
    return {
        // end of file where an object header should begin
        {"EndOfFileWhereAChildShouldBegin", header({}, 1, 54), -1, {kEof, error(kWalk, 225, "asf_read_objheader failed (-1)")}},
        {"EndOfFileInExtensionData",
         extension_without_data,
         -1,
         {kEof, error(kExt, 84, "asf_read_objheader failed (-1)"), child_failed(-1)}},
        // fewer than 24 bytes left on the counter
        {"CountLargerThanObjectsPresent",
         header({unknown(4)}, 2),
         -30,
         {kCounterShort, error(kWalk, 225, "asf_read_objheader failed (-30)")}},
        {"CountOfFourBillion",
         header({unknown(4)}, 0xFFFFFFFFu),
         -30,
         {kCounterShort, error(kWalk, 225, "asf_read_objheader failed (-30)")}},
        {"OneByteLeftInExtensionData",
         header({header_extension({unknown(0), Bytes(1)})}),
         -30,
         {kCounterShort, error(kExt, 84, "asf_read_objheader failed (-30)"), child_failed(-30)}},
        {"TwentyThreeBytesLeftInExtensionData",
         header({header_extension({unknown(0), Bytes(23)})}),
         -30,
         {kCounterShort, error(kExt, 84, "asf_read_objheader failed (-30)"), child_failed(-30)}},
        // the file ends inside an object header
        {"FileEndsInsideTheFirstObjectHeader",
         prefix(truncated_header, 23),
         -39,
         {kIncomplete, error(kWalk, 195, "asf_read_objheader failed")}},
        {"FileEndsInsideAChildObjectHeader",
         concat({header({}, 1, 54), Bytes(10)}),
         -39,
         {kIncomplete, error(kWalk, 225, "asf_read_objheader failed (-39)")}},
        {"FileEndsInsideAnExtensionChildHeader",
         concat({extension_without_data, Bytes(5)}),
         -39,
         {kIncomplete, error(kExt, 84, "asf_read_objheader failed (-39)"), child_failed(-39)}},
        // sizes of 2^32 or more
        {"HeaderSizeAbove32Bits", header({}, {}, (1ull << 32) + 30), -47, {kTooLarge, error(kWalk, 195, "asf_read_objheader failed")}},
        {"ChildSizeAbove32Bits",
         header({object(ids::unknown, {}, (1ull << 32) | 24)}),
         -47,
         {kTooLarge, error(kWalk, 225, "asf_read_objheader failed (-47)")}},
        {"ExtensionChildSizeAbove32Bits",
         header({header_extension({object(ids::unknown, {}, (1ull << 63) | 24)})}),
         -47,
         {kTooLarge, error(kExt, 84, "asf_read_objheader failed (-47)"), child_failed(-47)}},
        // the header object itself
        {"HeaderSizeBelow24",
         header({}, {}, 23),
         -201,
         {error(kWalk, 200, "parsing header object failed: header-size to small")}},
        {"HeaderSizeZero", header({}, {}, 0), -201, {error(kWalk, 200, "parsing header object failed: header-size to small")}},
        {"TooSmallIsFoundBeforeTheType",
         object(ids::data, Bytes(6), 10),
         -201,
         {error(kWalk, 200, "parsing header object failed: header-size to small")}},
        {"ContentDescriptionFirst",
         asfw::content_description({"Title"}),
         -208,
         {error(kWalk, 207, "parsing header object failed: unknown header-type")}},
        {"SizeTooSmallForTheCount",
         header({}, {}, 27),
         -192,
         {error(kWalk, 213, "reading Number of Header Objects failed (-192)")}},
        {"SizeTooSmallForTheReservedBytes",
         header({}, {}, 29),
         -192,
         {error(kWalk, 213, "reading Number of Header Objects failed (-192)")}},
        {"FileEndsInsideTheCount",
         prefix(truncated_header, 26),
         -195,
         {error(kWalk, 213, "reading Number of Header Objects failed (-195)")}},
        // objects inside the header object
        {"ChildSizeBelow24", header({object(ids::unknown, {}, 23)}), -230, {error(kWalk, 229, "reading object type failed")}},
        {"KnownChildSizeZero",
         header({object(ids::file_properties, {}, 0)}),
         -230,
         {error(kWalk, 229, "reading object type failed")}},
        {"ChildRunsPastTheHeaderObject",
         header({object(ids::unknown, {}, 1000)}),
         -234,
         {error(kWalk, 233, "reading object type failed: object size (976) > remaining header size (0)"),
          child_failed(-234)}},
        {"SecondChildRunsPastTheHeaderObjectByOne",
         header({unknown(4), object(ids::unknown, Bytes(4), 33)}),
         -234,
         {error(kWalk, 233, "reading object type failed: object size (9) > remaining header size (4)"),
          child_failed(-234)}},
        {"OverrunningChildNeverReachesItsParser",
         header({object(ids::content_description, Bytes(10), 1000)}),
         -234,
         {error(kWalk, 233, "reading object type failed: object size (976) > remaining header size (10)"),
          child_failed(-234)}},
        {"FailureAfterContentWasStored",
         header({asfw::content_description({"Kept until the failure"}), object(ids::unknown, {}, 23)}),
         -230,
         {error(kWalk, 229, "reading object type failed")}},
        // the header extension object
        {"ExtensionDataSizeWithoutData",
         header({header_extension({}, 5)}),
         -77,
         {error(kExt, 75, "parsing header extension object failed: full_size (0) != ext_data_size (5)"),
          child_failed(-77)}},
        {"ExtensionDataSizeShort",
         header({header_extension({unknown(0)}, 20)}),
         -77,
         {error(kExt, 75, "parsing header extension object failed: full_size (24) != ext_data_size (20)"),
          child_failed(-77)}},
        {"ExtensionTooShortForItsReservedFields",
         header({object(ids::header_extension, Bytes(10))}),
         -192,
         {error(kExt, 69, "reading Header Extension Data Size failed (-192)"), child_failed(-192)}},
        {"ExtensionTooShortForItsDataSize",
         header({object(ids::header_extension, Bytes(20))}),
         -192,
         {error(kExt, 69, "reading Header Extension Data Size failed (-192)"), child_failed(-192)}},
        {"FileEndsInsideTheExtensionDataSize",
         prefix(ext_cut, 30 + 24 + 20),
         -195,
         {error(kExt, 69, "reading Header Extension Data Size failed (-195)"), child_failed(-195)}},
        {"ExtensionChildSizeBelow24",
         header({header_extension({object(ids::unknown, {}, 23)})}),
         -89,
         {error(kExt, 88, "reading object type failed"), child_failed(-89)}},
        {"ExtensionChildRunsPastTheDataByOne",
         header({header_extension({object(ids::unknown, Bytes(4), 29)})}),
         -94,
         {error(kExt, 93, "invalied object type"), child_failed(-94)}},
        // codes of the parsers
        {"BrokenContentDescription",
         header({object(ids::content_description, Bytes(8))}),
         -192,
         {error("asf_parse_content_description", 98, "reading content description failed (-192)"),
          error("asf_parse_content_description", 146, "parsing content description failed (-192)"), child_failed(-192)}},
        {"BrokenMetadataInTheExtension",
         header({header_extension({object(ids::metadata, Bytes(1))})}),
         -192,
         {error("asf_parse_metadata_object", 362, "reading Description Records Count failed (-192)"),
          error(kExt, 101, "asf_parse_metadata_object failed (-192)"), child_failed(-192)}},
        {"BrokenMetadataLibraryInTheExtension",
         header({header_extension({object(ids::metadata_library, Bytes(1))})}),
         -192,
         {error("asf_parse_metadata_library_object", 418, "reading Description Records Count failed (-192)"),
          error(kExt, 108, "asf_parse_metadata_library_object failed (-192)"), child_failed(-192)}},
        {"BrokenExtendedStreamPropertiesInTheExtension",
         header({header_extension({object(ids::extended_stream_properties, Bytes(4))})}),
         -192,
         {error("asf_parse_extended_stream_properties_object", 580, "reading Start Time failed (-192)"),
          error("asf_parse_extended_stream_properties_object", 737,
                "parsing extended stream properties object failed (-192)"),
          error(kExt, 115, "asf_parse_extended_stream_properties_object failed (-192)"), child_failed(-192)}},
    };
}

class WalkFailureTest : public testhost::HostTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(WalkFailureTest, EndsTheCallWithStatus10AndItsMessages) {
    const Failure &f = GetParam();
    asfw::TempFile file(f.file);
    // A non-null start value: finding null afterwards proves that the failed call cleared the
    // pointer.
    asf_metainfos *record = reinterpret_cast<asf_metainfos *>(&file);
    EXPECT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 10);
    EXPECT_EQ(record, nullptr);
    Lines expected = f.lines;
    // The table leaves this line out because it comes last in every case and differs only in its
    // code.
    expected.push_back(entry_failed(f.code));
    EXPECT_EQ(messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkFailureTest, ::testing::ValuesIn(failures()),
                         [](const ::testing::TestParamInfo<Failure> &info) { return info.param.name; });

// A failed skip can only be had from a stream that refuses the seek: a
// memory stream does so past the end of its buffer.
TEST_F(WalkTest, FailedSkipOfAPayloadEndsTheWalkWith209) {
    // The payload is 10024 - 24 = 10000 bytes, the seek length in the message. The enclosing sizes
    // agree with it (30 + 10024 = 10054; 46 + 10024 = 10070; 30 + 10070 = 10100), so no size check
    // stops the walk before the skip, while the buffers hold just 54 and 100 bytes.
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        // Payloads too long to be read through the stream's buffer: they are
        // sought over, which a memory stream refuses past its end.
        {"in the header object", header({object(ids::unknown, {}, 10024)}, 1, 10054)},
        {"in the extension data",
         header({header_extension({object(ids::unknown, {}, 10024)}, 10024, 10070)}, 1, 10100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        // fmemopen() takes a writable buffer and does not copy it, so this one has to outlive the
        // stream.
        Bytes buffer = c.bytes;
        FILE *in = fmemopen(buffer.data(), buffer.size(), "rb");
        ASSERT_NE(in, nullptr);
        asf_metainfos record{};
        asf_fileinfo info{};
        asf_stream *streams = nullptr;
        asf_codec *codecs = nullptr;
        EXPECT_EQ(asf_parse_header_object(in, &record, &info, &streams, &codecs), -209);
        fclose(in);
        // The same two lines for both cases: the extension passes -209 up without a line of its
        // own.
        EXPECT_EQ(messages(),
                  (Lines{error("asf_skip_bytes", 208, "asf_skip_bytes failed: fseek return value: -1 - seek length: 10000"),
                         child_failed(-209)}));
        EXPECT_EQ(record.content_list, nullptr);
        EXPECT_EQ(streams, nullptr);
        EXPECT_EQ(codecs, nullptr);
    }
}

// ---- the walk ---------------------------------------------------------------------

TEST_F(WalkTest, EmptyHeaderObjectIsReadSilentlyAndNothingBeyondIt) {
    // The data object gives the file bytes beyond the header object, so position 30 shows that the
    // walk stops by the declared size and not at the end of the file.
    Walk walk(concat({header({}), asfw::data_object()}));
    EXPECT_EQ(walk.rc, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(walk.position, 30);
    EXPECT_EQ(walk.info.encrypted, 0);
    EXPECT_EQ(walk.info.bitrate_mode, nullptr);
    EXPECT_EQ(walk.record.content_list, nullptr);
}

TEST_F(WalkTest, BytesLeftInTheHeaderObjectAreWarnedAboutAndSkipped) {
    // The bytes left are the declared size less what was read: 40 - 30 = 10, then 62 - 30 - 28 =
    // 4. With count 0 the two objects of 28 and 24 bytes are not looked at, which leaves 52 in a
    // header of 82.
    const struct {
        const char *name;
        Bytes bytes;
        uint32_t left;
        long long end;
    } cases[] = {
        {"no objects", concat({header({}, 0, 40), Bytes(10, 0xEE)}), 10, 40},
        {"after the last object", concat({header({unknown(4)}, 1, 62), Bytes(4, 0xEE)}), 4, 62},
        {"count 0 with objects", header({unknown(4), unknown(0)}, 0), 52, 82},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Walk walk(concat({c.bytes, asfw::data_object()}));
        EXPECT_EQ(walk.rc, 0);
        EXPECT_EQ(messages(), Lines{warn(kWalk, 292, "remaining bytes in header object: " + std::to_string(c.left))});
        EXPECT_EQ(walk.position, c.end);
    }
}

TEST_F(WalkTest, ObjectsThatAreNotReadHereAreSkippedByTheirSize) {
    // Each header holds file properties, the object under test and a content
    // description. The walk must skip the object and still read the content
    // description behind it; a skipped object leaves no trace.
    asfw::ContentDesc after;
    // The one content entry that may show up, as empty texts leave none. The skipped objects carry
    // other texts, such as "top", "inside" and "inner", so a parser run by mistake is seen at
    // once.
    after.title = "after";
    asfw::StreamProps stream{4};
    // The objects fall into three groups: types the table does not know, types it knows but the
    // walk does not read, and types read at one level only. Metadata, metadata library and
    // extended stream properties count just inside the extension; content descriptions, codec
    // list, stream and file properties just at the top.
    const struct {
        const char *name;
        Bytes object;
    } cases[] = {
        {"unknown GUID", unknown(17)},
        {"padding", object(ids::padding, Bytes(40))},
        {"second header object", header({asfw::content_description({"inner"})})},
        {"audio media GUID", object(ids::audio_media, Bytes(8))},
        {"content branding", object(ids::content_branding, Bytes(12))},
        {"metadata at the top", asfw::metadata({asfw::text_attr("WM/Composer", "top")})},
        {"metadata library at the top", asfw::metadata_library({asfw::text_attr("WM/Composer", "top")})},
        {"extended stream properties at the top", asfw::extended_stream_properties({4})},
        {"content description in the extension", header_extension({asfw::content_description({"inside"})})},
        {"extended content description in the extension",
         header_extension({asfw::extended_content_description({asfw::text_attr("WM/Genre", "inside")})})},
        {"codec list in the extension", header_extension({asfw::codec_list({{2, "Codec inside", "64 kbps VBR", {}}})})},
        {"stream properties in the extension", header_extension({asfw::audio_stream(stream, {})})},
        {"file properties in the extension", header_extension({asfw::file_properties(props_with_bitrate(777))})},
        {"header object in the extension", header_extension({header({asfw::content_description({"inner"})})})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        const Bytes head =
            header({asfw::file_properties(props_with_bitrate(999)), c.object, asfw::content_description(after)});
        Walk walk(concat({head, asfw::data_object()}));
        EXPECT_EQ(walk.rc, 0);
        EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
        EXPECT_EQ(walk.position, static_cast<long long>(head.size()));
        EXPECT_EQ(walk.info.max_bitrate, 999u);
        EXPECT_EQ(entries(walk.record.content_list), (std::vector<std::pair<std::string, std::string>>{{"Title", "after"}}));
        EXPECT_EQ(walk.streams, nullptr);
        EXPECT_EQ(walk.codecs, nullptr);
        EXPECT_EQ(walk.info.encrypted, 0);
    }
}

TEST_F(WalkTest, ExtensionHandsItsThreeObjectTypesToTheirParsers) {
    // Number and bit rate are set apart from the writer's defaults of 1 and 64000, so a match
    // can't come from them.
    asfw::ExtStreamProps ext;
    ext.number = 5;
    ext.data_bitrate = 48000;
    // The unknown object in the middle shows that the extension's loop goes on after a skip.
    const Bytes head = header({header_extension({
        asfw::metadata({asfw::text_attr("WM/Composer", "meta")}),
        unknown(3),
        asfw::metadata_library({asfw::dword_attr("WM/SharedUserRating", 50)}),
        asfw::extended_stream_properties(ext),
    })});
    Walk walk(concat({head, asfw::data_object()}));
    EXPECT_EQ(walk.rc, 0);
    EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
    EXPECT_EQ(walk.position, static_cast<long long>(head.size()));
    // Both metadata parsers add to one list in file order, and the number 50 is stored as text.
    EXPECT_EQ(entries(walk.record.content_list),
              (std::vector<std::pair<std::string, std::string>>{{"WM/Composer", "meta"}, {"WM/SharedUserRating", "50"}}));
    ASSERT_NE(walk.streams, nullptr);
    EXPECT_EQ(walk.streams->number, 5u);
    EXPECT_EQ(walk.streams->bitrate, 48000u);
    EXPECT_EQ(walk.streams->next, nullptr);
}

TEST_F(WalkTest, EncryptionIsSetByTopLevelObjectsAndEncryptedStreams) {
    asfw::StreamProps plain{1};
    asfw::StreamProps locked{1};
    locked.encrypted = true;
    // The encryption objects count only at the top level; inside the extension they are skipped
    // and the flag stays 0. The two streams differ just in their encrypted flag.
    const struct {
        const char *name;
        Bytes bytes;
        uint8_t encrypted;
    } cases[] = {
        {"content encryption", header({object(ids::content_encryption, Bytes(20))}), 1},
        {"extended content encryption", header({object(ids::extended_content_encryption, Bytes(20))}), 1},
        {"content encryption in the extension", header({header_extension({object(ids::content_encryption, Bytes(20))})}), 0},
        {"extended content encryption in the extension",
         header({header_extension({object(ids::extended_content_encryption, Bytes(20))})}), 0},
        {"encrypted stream", header({asfw::audio_stream(locked, {})}), 1},
        {"plain stream", header({asfw::audio_stream(plain, {})}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Walk walk(concat({c.bytes, asfw::data_object()}));
        EXPECT_EQ(walk.rc, 0) << ::testing::PrintToString(messages());
        EXPECT_EQ(walk.info.encrypted, c.encrypted);
        // Holds for encrypted files too: the walk doesn't stop at the flag but runs to the end of
        // the header object.
        EXPECT_EQ(walk.position, static_cast<long long>(c.bytes.size()));
    }
}

// ---- bit rate mode ------------------------------------------------------------------

struct ModeCase {
    const char *name;
    // Empty means that the header gets no codec list at all, which is not the same as a list
    // without a mode.
    std::vector<std::string> descriptions;  // one audio codec entry each
    std::vector<asfw::Attr> attrs;          // extended content description
    const char *mode;                       // none: no mode
};

// Builds a header with nothing but the objects that bear on the mode, the codec list in front.
// With both lists empty it is header({}), 30 bytes.
Bytes mode_header(const ModeCase &c) {
    std::vector<Bytes> children;
    if (!c.descriptions.empty()) {
        std::vector<asfw::CodecEntry> codecs;
        for (const std::string &d : c.descriptions) codecs.push_back({2, "Windows Media Audio 9.2", d, {}});
        children.push_back(asfw::codec_list(codecs));
    }
    if (!c.attrs.empty()) children.push_back(asfw::extended_content_description(c.attrs));
    return header(children);
}

TEST_F(WalkTest, BitrateModeComesFromTheCodecListUnlessItSaysCbrOrNothing) {
    const std::string vbr = "128 kbps, 44 kHz, stereo 1-pass VBR";
    const std::string cbr = "128 kbps, 44 kHz, stereo CBR";
    const std::string plain = "128 kbps, 44 kHz, stereo";
    const asfw::Attr is_vbr = asfw::bool_attr("IsVBR", 1);
    const asfw::Attr is_cbr = asfw::bool_attr("IsCBR", 1);
    // A codec entry that says VBR wins, even behind a CBR one. Otherwise the IsVBR and IsCBR
    // attributes decide. A codec list that says CBR is not taken as an answer, so CBR alone, or
    // with IsVBR 0, gives no mode.
    const ModeCase cases[] = {
        {"codec vbr wins over content cbr", {vbr}, {is_cbr}, "vbr"},
        {"codec vbr alone", {vbr}, {}, "vbr"},
        {"codec vbr after a cbr entry", {cbr, vbr}, {is_cbr}, "vbr"},
        {"codec cbr yields to content vbr", {cbr}, {is_vbr}, "vbr"},
        {"codec cbr and content cbr", {cbr}, {is_cbr}, "cbr"},
        {"codec cbr and no content answer", {cbr}, {asfw::bool_attr("IsVBR", 0)}, nullptr},
        {"codec cbr alone", {cbr}, {}, nullptr},
        {"codec without a mode, content cbr", {plain}, {is_cbr}, "cbr"},
        {"no codec list, content vbr", {}, {is_vbr}, "vbr"},
        {"nothing at all", {}, {}, nullptr},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Walk walk(mode_header(c));
        ASSERT_EQ(walk.rc, 0) << ::testing::PrintToString(messages());
        if (!c.mode) {
            EXPECT_EQ(walk.info.bitrate_mode, nullptr);
            continue;
        }
        ASSERT_NE(walk.info.bitrate_mode, nullptr);
        EXPECT_STREQ(walk.info.bitrate_mode, c.mode);
        // The record holds its own copy.
        const auto &allocs = testhost::allocations();
        // Sites compare by tag and line alone, so the size plays no part. 310 is the line the
        // parser passes for this copy, and has to follow it when the library's source moves.
        EXPECT_NE(std::find(allocs.begin(), allocs.end(), Site{"qelasf_parser", 310}), allocs.end());
    }
}

// Making the copy fail takes its place among all allocations, so a first run finds it and a second
// run on the same bytes repeats the same order.
TEST_F(WalkTest, FailedCopyOfTheBitrateModeLeavesNoneSilently) {
    const ModeCase c{"", {"64 kbps VBR"}, {}, "vbr"};
    const Bytes bytes = mode_header(c);
    size_t nth = 0;
    {
        Walk walk(bytes);
        ASSERT_EQ(walk.rc, 0);
        const auto &allocs = testhost::allocations();
        const auto at = std::find(allocs.begin(), allocs.end(), Site{"qelasf_parser", 310});
        ASSERT_NE(at, allocs.end());
        // fail_allocation() counts from 1 and the index from 0: a copy found at index 5 is the 6th
        // allocation.
        nth = static_cast<size_t>(at - allocs.begin()) + 1;
    }
    // The first Walk has released its lists by now; were it still alive, reset() would free blocks
    // that its destructor releases again. Emptying the log also makes nth count from the start.
    testhost::reset();
    testhost::fail_allocation(nth);
    Walk walk(bytes);
    EXPECT_EQ(walk.rc, 0);
    EXPECT_EQ(walk.info.bitrate_mode, nullptr);
    EXPECT_TRUE(messages().empty());
}

// ---- object-type table ------------------------------------------------------------------

TEST(ObjectTypeTest, EachKnownGuidGivesItsTypeAndOthersGive0) {
    // The reference members may bind to the results of asfw::guid() because brace initialisation
    // keeps those alive as long as the array. The last two rows differ from the header GUID in
    // byte 15 and, since the first group is stored little-endian, in byte 0, so a comparison that
    // left out either end would give 1 instead of 0.
    const struct {
        const asfw::Guid &guid;
        uint32_t type;
    } cases[] = {
        {ids::header, 1},
        {ids::content_description, 2},
        {ids::extended_content_description, 3},
        {ids::header_extension, 4},
        {ids::metadata, 5},
        {ids::metadata_library, 6},
        {ids::stream_properties, 7},
        {ids::file_properties, 8},
        {ids::audio_media, 9},
        {ids::video_media, 10},
        {ids::codec_list, 11},
        {ids::content_branding, 12},
        {ids::stream_bitrate_properties, 13},
        {ids::extended_stream_properties, 14},
        {asfw::guid("1B1EE554-F9EA-4BC8-821A-376B74E4C4B8"), 15},
        {ids::content_encryption, 16},
        {ids::extended_content_encryption, 17},
        {ids::unknown, 0},
        {ids::data, 0},
        {ids::padding, 0},
        {ids::command_media, 0},
        {asfw::guid("00000000-0000-0000-0000-000000000000"), 0},
        // one byte off the header object's GUID, at either end
        {asfw::guid("75B22630-668E-11CF-A6D9-00AA0062CE6D"), 0},
        {asfw::guid("75B22631-668E-11CF-A6D9-00AA0062CE6C"), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(asf_getobjecttype(c.guid.bytes), c.type) << "type " << c.type;
    }
}

// ---- the corpus ---------------------------------------------------------------------------

// A corpus file as a test parameter, shown by its name.
struct CorpusFile {
    corpus::File file;
};
void PrintTo(const CorpusFile &f, std::ostream *os) { *os << f.file.name; }

// Read from the disk when gtest sets the tests up. Without a corpus the list is empty, and no test
// is made from it.
std::vector<CorpusFile> corpus_files() {
    std::vector<CorpusFile> out;
    for (const corpus::File &f : corpus::files()) out.push_back({f});
    return out;
}

class CorpusTest : public testhost::HostTest, public ::testing::WithParamInterface<CorpusFile> {};

TEST_P(CorpusTest, ParsesWithTheSizeOnDiskOrFailsWhenBroken) {
    const corpus::File &f = GetParam().file;
    asf_metainfos *record = nullptr;
    const int status = qelasf_get_metainfos(f.path.c_str(), &record);
    // Which files must fail is decided by name in corpus::broken(), so a new broken file has to be
    // listed there or it is expected to parse.
    if (corpus::broken(f.name)) {
        EXPECT_EQ(status, 10);
        EXPECT_EQ(record, nullptr);
        ASSERT_FALSE(messages().empty());
        // rfind() with position 0 matches at the start only, so 0 means the line begins with this
        // text. The code behind the bracket is left open, as it depends on the defect.
        EXPECT_EQ(messages().back().rfind(error("qelasf_get_metainfos", 107, "parsing header object failed ("), 0), 0u)
            << messages().back();
        return;
    }
    ASSERT_EQ(status, 0) << ::testing::PrintToString(messages());
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->fileinfo, nullptr);
    EXPECT_EQ(record->fileinfo->file_size, static_cast<int64_t>(std::filesystem::file_size(f.path)));
    // The record belongs to the caller; left unfreed, its blocks would be reported by TearDown().
    qelasf_free_metainfos(record);
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusTest, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) {
                             // gtest takes only letters, digits and underscores in names and no
                             // name twice: picard-test.wmv becomes picard_test_wmv, and so would
                             // picard_test.wmv.
                             return corpus::test_name(info.param.file.name);
                         });

}  // namespace
