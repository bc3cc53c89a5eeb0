// File properties object: creation date and time, duration, flags and bit
// rates.
#include <stdio.h>

#include <cstdint>
#include <optional>
#include <string>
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

using testhost::library_allocations;
using testhost::library_releases;
using testhost::messages;
using testhost::Site;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Feeds file properties payloads to asf_parse_file_properties from memory and checks the
// asf_fileinfo it fills, the console lines, the stream position and the sites where the two texts
// are allocated and released. props() sets the fields, payload() turns them into bytes without the
// object header, and parse() passes those bytes on with their size. file_size is an input: the
// average bit rate is computed from it, so it must be set before parsing. Some tests parse twice
// into one Info to see what a second object replaces and what it keeps. The last test takes the
// whole path through qelasf_get_metainfos.
class FilePropertiesTest : public testhost::HostTest {};

// A file-info record whose texts are released when the test leaves it.
struct Info {
    // Zeroed, so both text pointers are null for the destructor even if the parser never sets
    // them.
    asf_fileinfo info{};
    ~Info() {
        // The tag "test" keeps these releases apart from the parser's own at qelasf_fileprop 110
        // and 111.
        if (info.creation_date) slab_cbcontext_free(info.creation_date, "test", 0);
        if (info.creation_time) slab_cbcontext_free(info.creation_time, "test", 0);
    }
};

// The object's payload: what the parser gets, without the object header.
Bytes payload(const asfw::FileProps &p) {
    const Bytes object = asfw::file_properties(p);
    // An ASF object header takes 24 bytes, a 16-byte GUID and an 8-byte size. The fields after it
    // take 80 bytes, the smallest size the parser accepts.
    return Bytes(object.begin() + 24, object.end());
}

// info is not cleared here, so values set beforehand or left by an earlier object are visible to
// the parser.
int parse(const asfw::FileProps &p, asf_fileinfo &info) {
    const Bytes bytes = payload(p);
    MemStream in(bytes);
    return asf_parse_file_properties(in.get(), static_cast<uint32_t>(bytes.size()), &info);
}

// Turns a null text into nullopt, so that a missing text and its expected value compare directly,
// and texts compare by content, not by address.
std::optional<std::string> text(const char *t) { return t ? std::optional<std::string>(t) : std::nullopt; }

// 1601 to 1970 is 369 years with 89 leap days, or 134774 days; times 86400 that is 11644473600
// seconds.
constexpr uint64_t kEpoch = 116444736000000000ull;  // 1970-01-01 00:00:00 UTC in 100 ns since 1601
constexpr uint64_t kSecond = 10000000ull;           // 100-ns units

// props and file_size are the input, the rest is expected output. An empty date means that no text
// may be allocated. Durations are in seconds, bit rates in bits per second.
struct Case {
    const char *name;
    asfw::FileProps props;
    int64_t file_size;
    std::optional<std::string> date, time;
    uint32_t duration, avg_bitrate;
    uint8_t broadcast, seekable;
};

// creation and play are in 100-ns units but preroll is in milliseconds, so a preroll of 3000 takes
// 30000000 units off the play time. In flags, 1 means broadcast and 2 seekable; the default is a
// seekable file.
asfw::FileProps props(uint64_t creation, uint64_t play, uint64_t preroll, uint32_t flags = 2,
                      uint32_t max_bitrate = 128000) {
    asfw::FileProps p;
    p.creation_date = creation;
    p.play_duration = play;
    p.send_duration = play;
    p.preroll = preroll;
    p.flags = flags;
    p.max_bitrate = max_bitrate;
    p.file_size = 123456789;  // the field is never used: the size on disk is
    return p;
}

TEST_F(FilePropertiesTest, FieldsGiveDateDurationFlagsAndBitRates) {
    const Case cases[] = {
        {"epoch", props(kEpoch, 0, 0), 0, "1970-01-01", "00:00:00", 0, 0, 0, 1},
        {"no creation date", props(0, 0, 0), 0, std::nullopt, std::nullopt, 0, 0, 0, 1},
        {"a date with a time of day", props(kEpoch + 1234567890ull * kSecond, 0, 0), 0, "2009-02-13", "23:31:30",
         0, 0, 0, 1},
        // Seconds since 1970 do not wrap at 32 bits.
        {"after 2038", props(138534624000000000ull, 0, 0), 0, "2040-01-01", "00:00:00", 0, 0, 0, 1},
        {"just before the epoch", props(kEpoch - kSecond, 0, 0), 0, "1969-12-31", "23:59:59", 0, 0, 0, 1},
        {"the first second of 1601", props(1, 0, 0), 0, "1601-01-01", "00:00:00", 0, 0, 0, 1},
        {"the last second of 9999", props(2650467743990000000ull, 0, 0), 0, "9999-12-31", "23:59:59", 0, 0, 0, 1},
        // The date text has room for four digits of year only.
        {"the year 10000", props(2650467744000000000ull, 0, 0), 0, std::nullopt, std::nullopt, 0, 0, 0, 1},
        {"the largest date", props(UINT64_MAX, 0, 0), 0, std::nullopt, std::nullopt, 0, 0, 0, 1},
        {"play time less preroll, truncated", props(0, 1234567890, 3000), 0, std::nullopt, std::nullopt, 120, 0, 0,
         1},
        {"play time without preroll", props(0, 100000000, 0), 1000000, std::nullopt, std::nullopt, 10, 800000, 0,
         1},
        {"no play time, large file", props(0, 0, 3000), 50000000, std::nullopt, std::nullopt, 0, 0, 0, 1},
        {"under a second after preroll", props(0, 20000000, 1500), 1000000, std::nullopt, std::nullopt, 0, 0, 0, 1},
        {"preroll longer than play time", props(0, 100000000, 20000), 1000000, std::nullopt, std::nullopt, 0, 0, 0,
         1},
        {"preroll equal to play time", props(0, 100000000, 10000), 1000000, std::nullopt, std::nullopt, 0, 0, 0, 1},
        {"average over play time less preroll", props(0, 130000000, 3000), 1000000, std::nullopt, std::nullopt, 10,
         800000, 0, 1},
        {"average too large for 32 bits", props(0, 10000000, 0), 1000000000000, std::nullopt, std::nullopt, 1,
         4294967295u, 0, 1},
        {"size at the 64-bit limit", props(0, 10000000, 0), INT64_MAX, std::nullopt, std::nullopt, 1, 4294967295u,
         0, 1},
        {"broadcast", props(kEpoch, 100000000, 0, 1, 64000), 1000000, std::nullopt, std::nullopt, 0, 0, 1, 0},
        {"broadcast and seekable", props(kEpoch, 100000000, 0, 3), 1000000, std::nullopt, std::nullopt, 0, 0, 1, 1},
        {"no flags", props(0, 0, 0, 0), 0, std::nullopt, std::nullopt, 0, 0, 0, 0},
        {"only unknown flags", props(0, 0, 0, 0xFFFFFFFCu), 0, std::nullopt, std::nullopt, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Info info;
        // Must come before the parse, which reads the size for the average bit rate.
        info.info.file_size = c.file_size;
        EXPECT_EQ(parse(c.props, info.info), 0);
        // No text comes out for a creation value of zero, for a broadcast even with a valid date,
        // and for years after 9999. A value of 1 is already a date, the first second of 1601.
        EXPECT_EQ(text(info.info.creation_date), c.date);
        EXPECT_EQ(text(info.info.creation_time), c.time);
        // Fractions are cut off: 1234567890 units are 123.456 s, less 3 s of preroll leaves
        // 120.456 and gives 120. A preroll as long as the play time or longer gives 0, not a
        // wrapped number.
        EXPECT_EQ(info.info.duration, c.duration);
        // Size times 8 over the duration: 1000000 bytes in 10 s give 800000. A duration of 0 gives
        // 0, and 10^12 bytes in one second stop at 4294967295. For INT64_MAX bytes, the product
        // with 8 would not fit in 64 bits.
        EXPECT_EQ(info.info.avg_bitrate, c.avg_bitrate);
        EXPECT_EQ(info.info.max_bitrate, c.props.max_bitrate) << "a broadcast keeps its maximum bit rate";
        // Only the two lowest bits count; 0xFFFFFFFC has all the others set and yields neither
        // flag.
        EXPECT_EQ(info.info.broadcast, c.broadcast);
        EXPECT_EQ(info.info.seekable, c.seekable);
        EXPECT_EQ(info.info.file_size, c.file_size);
        // These two fields are not this parser's to fill, so they keep their initial values.
        EXPECT_EQ(info.info.bitrate_mode, nullptr);
        EXPECT_EQ(info.info.encrypted, 0);
        EXPECT_TRUE(messages().empty());
        if (c.date) {
            // Asserted, not just expected, because the next lines index both entries.
            ASSERT_EQ(library_allocations(), (std::vector<Site>{{"qelasf_fileprop", 112}, {"qelasf_fileprop", 113}}));
            // Ten characters as in "1970-01-01" plus the terminating null; the time takes eight
            // plus one.
            EXPECT_EQ(library_allocations()[0].size, 11u);
            EXPECT_EQ(library_allocations()[1].size, 9u);
        } else {
            EXPECT_TRUE(library_allocations().empty());
        }
    }
}

TEST_F(FilePropertiesTest, BytesAfterTheMaximumBitrateAreWarnedAboutAndSkipped) {
    asfw::FileProps p = props(kEpoch, 100000000, 0);
    p.trailing = Bytes(8, 0xEE);
    Bytes bytes = payload(p);
    // Taken before the extra byte is added, so the object ends at 80 + 8 = 88 while the stream
    // holds 89.
    const auto size = static_cast<uint32_t>(bytes.size());
    bytes.push_back(0x42);  // the next object's first byte
    MemStream in(bytes);
    Info info;
    EXPECT_EQ(asf_parse_file_properties(in.get(), size, &info.info), 0);
    // The trailing bytes are consumed and the next object's byte is not; otherwise whatever reads
    // on from here would start at the wrong place.
    EXPECT_EQ(in.position(), static_cast<long>(size));
    EXPECT_EQ(messages(),
              Lines{"qelasf WARN : [asf_parse_file_properties: 132] remaining bytes in header extension object: 8"});
    EXPECT_EQ(info.info.duration, 10u);
}

TEST_F(FilePropertiesTest, ObjectShorterThanItsFieldsFails192) {
    const Bytes full = payload(props(kEpoch, 100000000, 0));
    // 79 is one byte short of the full 80, and 17, 16 and 15 lie around the end of the 16-byte
    // File ID.
    for (uint32_t size : {79u, 64u, 17u, 16u, 15u, 8u, 1u, 0u}) {
        SCOPED_TRACE(size);
        testhost::reset();
        MemStream in(full);  // the file has the bytes; the object does not
        Info info;
        EXPECT_EQ(asf_parse_file_properties(in.get(), size, &info.info), -192);
        EXPECT_EQ(messages(),
                  Lines{"qelasf ERROR: [asf_parse_file_properties: 70] reading file properties failed (-192)"});
        EXPECT_EQ(info.info.creation_date, nullptr);
        EXPECT_EQ(info.info.duration, 0u);
        // The payload states 128000, so zero shows that the record was not filled before the size
        // check failed.
        EXPECT_EQ(info.info.max_bitrate, 0u);
        EXPECT_EQ(info.info.seekable, 0);
        EXPECT_LE(in.position(), 16) << "nothing past the File ID is read";
    }
}

// The reverse of the test above: the stated size is the full 80 bytes, but the stream stops early.
// The code is -195 here, against -192 for an object that is too small.
TEST_F(FilePropertiesTest, FileEndingInsideTheObjectFails) {
    const Bytes full = payload(props(kEpoch, 100000000, 0));
    const struct {
        const char *name;
        size_t file_bytes;
        int code;
        Lines lines;
    } cases[] = {
        {"inside the fields", 40, -195,
         {"qelasf ERROR: [asf_parse_file_properties: 70] reading file properties failed (-195)"}},
        // The File ID skip meets the end, as a seek past it would; the read
        // of the fields after it finds nothing.
        {"inside the File ID", 10, -195,
         {"qelasf ERROR: [asf_parse_file_properties: 70] reading file properties failed (-195)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        // 40 bytes end after the File ID, among the fields; 10 bytes end within the File ID
        // itself.
        MemStream in(Bytes(full.begin(), full.begin() + static_cast<long>(c.file_bytes)));
        Info info;
        EXPECT_EQ(asf_parse_file_properties(in.get(), static_cast<uint32_t>(full.size()), &info.info), c.code);
        EXPECT_EQ(messages(), c.lines);
        EXPECT_EQ(info.info.creation_date, nullptr);
        EXPECT_EQ(info.info.max_bitrate, 0u);
    }
}

TEST_F(FilePropertiesTest, SecondObjectWithADateReplacesTheFirstOnesTexts) {
    Info info;
    info.info.file_size = 1000000;
    ASSERT_EQ(parse(props(kEpoch, 100000000, 0, 2, 1000), info.info), 0);
    ASSERT_EQ(info.info.duration, 10u);
    // Both lists keep growing over the two parses, so the counts mark where the second one begins.
    const size_t allocations_before = testhost::allocations().size();
    const size_t releases_before = testhost::releases().size();
    // The second object: another date, no play time, no flags.
    EXPECT_EQ(parse(props(138534624000000000ull, 0, 0, 0, 2000), info.info), 0);
    EXPECT_EQ(text(info.info.creation_date), "2040-01-01");
    EXPECT_EQ(text(info.info.creation_time), "00:00:00");
    const auto &allocations = testhost::allocations();
    const auto &releases = testhost::releases();
    // The first texts must be released when their pointers are overwritten, or they would leak:
    // Info can free only the texts it still points to.
    EXPECT_EQ(std::vector<Site>(releases.begin() + static_cast<long>(releases_before), releases.end()),
              (std::vector<Site>{{"qelasf_fileprop", 110}, {"qelasf_fileprop", 111}}));
    EXPECT_EQ(std::vector<Site>(allocations.begin() + static_cast<long>(allocations_before), allocations.end()),
              (std::vector<Site>{{"qelasf_fileprop", 112}, {"qelasf_fileprop", 113}}));
    EXPECT_EQ(info.info.max_bitrate, 2000u);
    // The flags are taken from the second object even when it sets none, while a missing play time
    // leaves the duration alone.
    EXPECT_EQ(info.info.seekable, 0);
    EXPECT_EQ(info.info.duration, 10u) << "no play time: the first object's duration stays";
}

TEST_F(FilePropertiesTest, SecondObjectWithoutADateKeepsTheFirstOnesTexts) {
    Info info;
    ASSERT_EQ(parse(props(kEpoch, 0, 0), info.info), 0);
    const char *date = info.info.creation_date;
    const char *time = info.info.creation_time;
    EXPECT_EQ(parse(props(0, 30000000, 0), info.info), 0);
    // Compares addresses, not contents: the texts must be the same blocks, not new copies.
    EXPECT_EQ(info.info.creation_date, date);
    EXPECT_EQ(info.info.creation_time, time);
    EXPECT_STREQ(info.info.creation_date, "1970-01-01");
    // The other fields are still updated: 30000000 units are 3 s.
    EXPECT_EQ(info.info.duration, 3u);
    EXPECT_TRUE(library_releases().empty());
}

// The average bit rate of a second object comes from the duration kept from
// the first one and the second one's own play time and preroll; the
// conversion to 32 bits is defined for every quotient.
TEST_F(FilePropertiesTest, AverageOfASecondObjectWithoutPlayTimeSaturatesOrWraps) {
    // The first object leaves a duration of 10, and the second divides by its own play time less
    // preroll. 8000000 bits over 0 s saturate at the top. Over -1 s they give -8000000, which
    // wraps to 4286967296. -8000000000 is below the signed 32-bit range and ends at its lower
    // limit, seen unsigned as 2147483648; plain wrapping would give 589934592.
    const struct {
        const char *name;
        int64_t file_size;
        uint64_t preroll;
        uint32_t avg_bitrate;
    } cases[] = {
        {"zero seconds: infinite", 1000000, 0, 4294967295u},
        {"minus one second: wraps", 1000000, 1000, static_cast<uint32_t>(-8000000)},
        {"below the 32-bit range", 1000000000, 1000, 2147483648u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Info info;
        info.info.file_size = c.file_size;
        ASSERT_EQ(parse(props(0, 100000000, 0), info.info), 0);
        // Makes sure the second parse starts from a duration that is not zero, on which the
        // expected averages depend.
        ASSERT_EQ(info.info.duration, 10u);
        EXPECT_EQ(parse(props(0, 0, c.preroll), info.info), 0);
        EXPECT_EQ(info.info.duration, 10u);
        EXPECT_EQ(info.info.avg_bitrate, c.avg_bitrate);
    }
}

TEST_F(FilePropertiesTest, DateTextThatCannotBeAllocatedStaysNone) {
    Info info;
    testhost::fail_allocation(1);  // the date text is the parser's first allocation
    // Running out of memory for a text does not fail the object: the status stays 0 and nothing is
    // printed.
    EXPECT_EQ(parse(props(kEpoch, 0, 0), info.info), 0);
    EXPECT_EQ(info.info.creation_date, nullptr);
    // Only one request fails, so the time text is still made; a reader of the record must check
    // the two pointers separately.
    EXPECT_EQ(text(info.info.creation_time), "00:00:00");
    EXPECT_TRUE(messages().empty());
}

// Through the entry point: the average uses the size on disk, not the File
// Size field of the object.
TEST_F(FilePropertiesTest, AverageBitRateUsesTheSizeOnDisk) {
    asfw::FileProps p = props(kEpoch, 100000000, 0);
    // Had this field been used, the average would come out as 799999999.
    p.file_size = 999999999;
    const Bytes bytes = asfw::header({asfw::file_properties(p)});
    asfw::TempFile file(bytes);
    asf_metainfos *record = nullptr;
    ASSERT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 0);
    ASSERT_NE(record, nullptr);
    // Refers into the record, so it must not be used after the release at the end.
    const asf_fileinfo &info = *record->fileinfo;
    EXPECT_EQ(info.file_size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(info.duration, 10u);
    // Bytes times 8 over the 10 s of play time, with the division cutting off the fraction as the
    // parser does.
    EXPECT_EQ(info.avg_bitrate, static_cast<uint32_t>(bytes.size() * 8 / 10));
    EXPECT_STREQ(info.creation_date, "1970-01-01");
    EXPECT_STREQ(info.creation_time, "00:00:00");
    EXPECT_EQ(info.seekable, 1);
    EXPECT_TRUE(messages().empty());
    qelasf_free_metainfos(record);
}

}  // namespace
