// Hostile files. The shapes that have broken other ASF readers, a failed
// host allocation at every point of a parse, every prefix of the real
// headers, single-byte corruptions of a few headers, and the memory that a
// parse may take. Every parse here is checked for the same things: the
// status, a record that keeps its rules, nothing leaked or released twice, no
// read beyond the header object, and no allocation larger than what the file
// still holds behind the stream's position (plus a small constant).
//
// QELASF_SWEEP_STRIDE=k (k >= 1, default 1) makes the three sweeps take every
// kth case only, besides the cases at object boundaries and the first failure
// at every allocation site: for slow runs such as valgrind's or qemu's.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../fuzz/fixtures.h"
#include "../fuzz/record_check.h"
#include "asf_writer.h"
#include "corpus.h"
#include "qelasf.h"
#include "test_host.h"

namespace {

using asfw::Attr;
using asfw::Buf;
using asfw::Bytes;
using asfw::concat;
using asfw::header;
using asfw::header_extension;
using asfw::object;
namespace ids = asfw::ids;
using testhost::Site;

// Read once, at the first call, and kept for the whole run. Text that is no number gives 0 from
// strtol and, like a negative number, falls back to 1, so callers can divide by the result.
size_t stride() {
    static const size_t value = [] {
        const char *text = getenv("QELASF_SWEEP_STRIDE");
        const long v = text ? strtol(text, nullptr, 10) : 1;
        return v >= 1 ? static_cast<size_t>(v) : size_t{1};
    }();
    return value;
}

// The longest result is "0x" with 16 digits and the terminator, 19 bytes, so the buffer holds any
// value.
std::string hex(uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// ---- allocation sites -------------------------------------------------------------

// What a failed allocation at a site makes of the call.
enum class Effect {
    kStatus3,       // the entry point's own records: status 3
    kStatus10,      // a parser fails: status 10 with the site's code
    kUnreported,    // not reported: the call ends as it would have
    kStreamRecord,  // a working stream record: 10 from the stream and extended stream properties, unreported from the
                    // bitrate properties
};

// One row says what must be seen when the allocation at a site fails. check_failure() compares a
// failing run with it, and parse() takes the copy flag from it.
struct SiteRule {
    Site site;
    Effect effect;
    int code;             // kStatus10: the code in the entry point's line-107 message
    const char *message;  // a console text that the failed allocation must bring, or none
    bool copy;            // the size follows a text the library already holds, not a length from the file
};

// The rows are keyed by lines of the library's sources, and the codes and messages carry such
// lines too: the allocation at qelasf_utils 239 fails with -241. Moving code in the library means
// changing rows here. A site without a row is reported by check_failure(), and a row that no file
// reaches by the AllocationSites test. Rows marked as copies must agree with copies() in
// fuzz_regression_test.cpp.
const std::vector<SiteRule> &site_rules() {
    static const std::vector<SiteRule> rules = {
        {{"qelasf", 90}, Effect::kStatus3, 0, "[qelasf_get_metainfos: 92] not enough memory", false},
        {{"qelasf", 97}, Effect::kStatus3, 0, "[qelasf_get_metainfos: 99] not enough memory", false},
        {{"qelasf_intern", 26}, Effect::kUnreported, 0, nullptr, false},
        {{"qelasf_utils", 183}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_utils", 231}, Effect::kStatus10, -233, nullptr, true},
        {{"qelasf_utils", 239}, Effect::kStatus10, -241, nullptr, false},
        {{"qelasf_utils", 264}, Effect::kStatus10, -266, nullptr, false},
        {{"qelasf_utils", 285}, Effect::kStatus10, -287, nullptr, false},
        {{"qelasf_utils", 303}, Effect::kStatus10, -305, nullptr, false},
        {{"qelasf_utils", 321}, Effect::kStatus10, -323, nullptr, false},
        {{"qelasf_content", 64}, Effect::kUnreported, 0, "[asf_add_content_text: 66] calloc failed", false},
        {{"qelasf_content", 192}, Effect::kStatus10, -195, "[asf_parse_content_attribute: 194] calloc failed", false},
        {{"qelasf_fileprop", 112}, Effect::kUnreported, 0, nullptr, false},
        {{"qelasf_fileprop", 113}, Effect::kUnreported, 0, nullptr, false},
        {{"qelasf_parser", 310}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 67}, Effect::kUnreported, 0, "[asf_add_video_stream: 69] calloc failed", false},
        {{"qelasf_stream", 76}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 83}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 88}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 92}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 106}, Effect::kUnreported, 0, "[asf_add_audio_stream: 108] calloc failed", false},
        {{"qelasf_stream", 121}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 125}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 133}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 170}, Effect::kStreamRecord, 0, "[asf_get_stream_by_number: 172] calloc failed", false},
        {{"qelasf_stream", 176}, Effect::kUnreported, 0, nullptr, false},
        {{"qelasf_stream", 233}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_stream", 349}, Effect::kUnreported, 0, nullptr, false},
        {{"qelasf_stream", 353}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_codec", 563}, Effect::kUnreported, 0, "[asf_add_codec: 565] calloc failed", false},
        {{"qelasf_codec", 704}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_codec", 706}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_codec", 710}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_codec", 712}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_codec", 732}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_codec", 758}, Effect::kUnreported, 0, nullptr, true},
        {{"qelasf_codec", 780}, Effect::kUnreported, 0, nullptr, true},
        {{"convert", 0}, Effect::kUnreported, 0, nullptr, true},
    };
    return rules;
}

// Gives null for a site without a row. parse() then treats the allocation as one sized from the
// file and holds it to the bound, while check_failure() makes it a finding. The pointer leads into
// the static table and stays valid.
const SiteRule *rule_for(const Site &site) {
    for (const SiteRule &r : site_rules())
        if (r.site == site) return &r;
    return nullptr;
}

// Leaves the size out, so allocations of different sizes at one place share a name. The fault
// sweep and the AllocationSites test both use it as a key.
std::string name_of(const Site &s) { return s.tag + ":" + std::to_string(s.line); }

// ---- one checked parse --------------------------------------------------------------

struct Outcome {
    int status = -1;
    std::string description;  // of the record, status 0 only
    // Lengths of the record's three lists, counted for status 0 only. check_failure() compares
    // them with the undisturbed run to see that a failed list entry costs exactly one entry.
    size_t content = 0, video = 0, audio = 0;
    std::vector<std::string> problems;
    std::vector<std::string> messages;  // console lines, with their timestamps
};

// Looks for a part of a line, since the console lines begin with a timestamp that differs from run
// to run.
bool contains(const std::vector<std::string> &lines, const std::string &text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(text) != l.npos; });
}

// The function name and line belong to the library's message, so they change with its source.
// walk_code() looks for the same text and has to follow.
std::string entry_failed(int code) {
    return "[qelasf_get_metainfos: 107] parsing header object failed (" + std::to_string(code) + ")";
}

// Parses the file at path, whose bytes are data[0, size), and checks the
// rules that hold whatever the file holds. The host is not reset here.
Outcome parse(const std::string &path, const uint8_t *data, size_t size, bool allocations_failed = false) {
    Outcome out;
    asf_metainfos sentinel{};
    // The pointer starts out at a local object instead of null, which shows what the library did
    // with it. Success must replace it with a new record, and failure must set it to null. A
    // pointer that still leads to the sentinel is a problem in both cases.
    asf_metainfos *record = &sentinel;
    out.status = qelasf_get_metainfos(path.c_str(), &record);
    if (out.status == 0) {
        if (!record || record == &sentinel) {
            out.problems.push_back("status 0 without a new record");
            // Cleared so that the free below does not get the address of a local object.
            record = nullptr;
        } else {
            for (const std::string &p : qelasf_check::record_problems(record, {allocations_failed, size}))
                out.problems.push_back(p);
            // The description and the counts are taken now because the record is freed further
            // down.
            out.description = qelasf_check::describe(record);
            for (const asf_content *c = record->content_list; c; c = c->next) ++out.content;
            for (const asf_videostream *v = record->video_streams; v; v = v->next) ++out.video;
            for (const asf_audiostream *a = record->audio_streams; a; a = a->next) ++out.audio;
        }
    } else if (record != nullptr) {
        out.problems.push_back("status " + std::to_string(out.status) + " left a record in the caller's pointer");
        record = nullptr;
    }
    // Has to stand before the leak check, which counts what is still allocated as lost. After a
    // failed parse the call gets null.
    qelasf_free_metainfos(record);

    for (const testhost::Block &b : testhost::live_blocks())
        out.problems.push_back("leaked " + std::to_string(b.size) + " bytes from " + name_of(b.site));
    for (const std::string &m : testhost::misuse()) out.problems.push_back(m);

    const int64_t furthest = testhost::furthest_read_end();
    // The object header and the object count (28 bytes) of a parsed header
    // were read; its reserved bytes may lie past the end of the file.
    if (out.status == 0 && furthest < 28) out.problems.push_back("a header was parsed, but its reads were not seen");
    // The limit is worked out from the bytes passed in, so data and size must match what the file
    // at path holds at this moment. The sweeps that change their file pass the changed bytes or
    // the shorter length for this reason.
    const uint64_t limit = qelasf_check::read_limit(data, size);
    if (furthest > 0 && static_cast<uint64_t>(furthest) > limit)
        out.problems.push_back("read up to offset " + std::to_string(furthest) +
                               ", beyond the header object's end at " + std::to_string(limit));

    const std::vector<Site> &allocations = testhost::allocations();
    const std::vector<int64_t> &left = testhost::file_left_at_allocations();
    // The two lists run in step: entry i of the second tells how much of the file lay behind the
    // stream's position at allocation i.
    for (size_t i = 0; i < allocations.size() && i < left.size(); ++i) {
        const SiteRule *rule = rule_for(allocations[i]);
        if (rule && rule->copy) continue;
        // The test for a negative value has to come first, because the cast would turn it into a
        // huge number and hide the allocation from the check.
        if (left[i] >= 0 && allocations[i].size > static_cast<uint64_t>(left[i]) + qelasf_check::kAllocationSlack)
            out.problems.push_back("allocation of " + std::to_string(allocations[i].size) + " bytes at " +
                                   name_of(allocations[i]) + " with " + std::to_string(left[i]) +
                                   " bytes of the file left");
    }
    // The costliest bytes a file can hold: an extended stream properties
    // object (88 bytes) whose number opens a page of the stream index (2 KiB)
    // besides its working record, about 24 bytes of memory per byte of file.
    const size_t budget = 32 * size + 64 * 1024;
    // The bound grows with the file and has a fixed part of 64 KiB: a file of 160 bytes may reach
    // 32 * 160 + 65536 = 70656 live bytes.
    if (testhost::peak_live_bytes() > budget)
        out.problems.push_back("peak of " + std::to_string(testhost::peak_live_bytes()) + " live bytes for a file of " +
                               std::to_string(size));
    out.messages = testhost::console_lines();
    return out;
}

// For callers whose file holds the whole buffer. The form with pointer and size lets the prefix
// sweep check a shorter file without copying its bytes.
Outcome parse(const std::string &path, const Bytes &bytes, bool allocations_failed = false) {
    return parse(path, bytes.data(), bytes.size(), allocations_failed);
}

// Collects what a sweep finds; shows the first few and counts the rest.
class Findings {
public:
    // Nothing is reported on destruction: a sweep has to end with expect_none(), or its findings
    // are lost.
    explicit Findings(std::string subject) : subject_(std::move(subject)) {}
    void add(const std::string &where, const std::string &what) {
        // One broken rule can show up in thousands of cases. The text stops growing after twelve
        // entries, while the count goes on and decides whether the test fails.
        if (shown_.size() < 12) shown_.push_back(where + ": " + what);
        ++count_;
    }
    void add_all(const std::string &where, const std::vector<std::string> &problems) {
        for (const std::string &p : problems) add(where, p);
    }
    // Turns the whole sweep into one expectation, so a failing sweep gives one report with the
    // total and the first entries.
    void expect_none(size_t cases) const {
        std::string text;
        for (const std::string &s : shown_) text += "\n  " + s;
        EXPECT_EQ(count_, 0u) << subject_ << ": " << count_ << " findings in " << cases << " cases:" << text;
    }

private:
    std::string subject_;
    std::vector<std::string> shown_;
    size_t count_ = 0;
};

struct Subject {
    std::string name;
    std::string path;  // a corpus file; empty for a fixture
    Bytes bytes;
};

std::vector<std::pair<std::string, Bytes>> fixtures() { return qelasf_fixtures::all(); }

// Called while the tests are registered, to make the parameters. Names are enough there; subject()
// reads a corpus file when its test runs.
std::vector<std::string> subject_names() {
    std::vector<std::string> names;
    for (const corpus::File &f : corpus::files()) names.push_back(f.name);
    for (const auto &[name, bytes] : fixtures()) names.push_back(name);
    return names;
}

// Fixtures are searched first, so a corpus file with the name of a fixture would not be reached:
// names must differ between the two. An unknown name adds a failure but does not stop the test,
// which goes on with an empty subject.
Subject subject(const std::string &name) {
    for (const auto &[fixture, bytes] : fixtures())
        if (fixture == name) return {name, "", bytes};
    for (const corpus::File &f : corpus::files())
        if (f.name == name) return {name, f.path, corpus::read(f.path)};
    ADD_FAILURE() << "no subject " << name;
    return {name, "", {}};
}

std::string param_name(const testing::TestParamInfo<std::string> &info) { return corpus::test_name(info.param); }

// The file of a subject: the corpus file itself, or a temporary one.
class SubjectFile {
public:
    // The temporary file is a member, so it lasts as long as the object whose path() is in use. A
    // corpus file is used in place and must not be written to; the sweeps that change bytes make
    // their own copy.
    explicit SubjectFile(const Subject &s) {
        if (s.path.empty()) temp_.emplace(s.bytes);
        path_ = s.path.empty() ? temp_->path() : s.path;
    }
    const std::string &path() const { return path_; }

private:
    std::optional<asfw::TempFile> temp_;
    std::string path_;
};

// ---- shapes that broke other readers ----------------------------------------------------

class HostileShapes : public testhost::HostTest {};

// Parses bytes from a fresh file with a fresh host.
Outcome run(const Bytes &bytes) {
    asfw::TempFile file(bytes);
    // The host is cleared right before the parse and not afterwards, so a test can still ask
    // testhost for the allocations, the peak and the reads of this one parse.
    testhost::reset();
    return parse(file.path(), bytes);
}

std::string problems_of(const Outcome &o) {
    std::string text;
    for (const std::string &p : o.problems) text += "\n  " + p;
    return text;
}

// The largest size asked for in one piece since the last reset, whether or not it was live at the
// peak.
size_t largest_request() {
    size_t largest = 0;
    for (const Site &s : testhost::allocations()) largest = std::max(largest, s.size);
    return largest;
}

// The two records that the entry point allocates for itself. A parse whose list equals this one
// allocated nothing for the objects it walked over.
const std::vector<Site> kRecordsOnly = {{"qelasf", 90}, {"qelasf", 97}};

Bytes repeat(const Bytes &one, size_t n) {
    Bytes out;
    out.reserve(one.size() * n);
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

TEST_F(HostileShapes, ChildrenOfTheHeaderExtensionSmallerThanAnObjectHeaderEndTheWalk) {
    // An object begins with 24 bytes, a 16-byte GUID and an 8-byte size that counts them too. A
    // walk that trusted a size of 0 would stay where it is for ever, a size of 1 would move it by
    // a single byte, and 23 is the largest size that is too small.
    for (uint64_t size : {0, 1, 23}) {
        SCOPED_TRACE(size);
        const Outcome o =
            run(concat({header({header_extension({object(ids::unknown, {}, size)})}), asfw::data_object()}));
        EXPECT_TRUE(o.problems.empty()) << problems_of(o);
        EXPECT_EQ(o.status, 10);
        // The failure shows twice: the extension's parser reports it where it happens, and the
        // entry point passes its code on.
        EXPECT_TRUE(contains(o.messages, "[asf_parse_header_extension_object: 88] reading object type failed"));
        EXPECT_TRUE(contains(o.messages, entry_failed(-89)));
    }
}

TEST_F(HostileShapes, EmptyChildrenFillingTheHeaderExtensionAreWalkedOnce) {
    // An object without data is just its 24 bytes, so 20000 of them fill 480000 bytes of the
    // extension.
    const Bytes empty = object(ids::unknown, {});
    const Outcome o = run(concat({header({header_extension({repeat(empty, 20000)})}), asfw::data_object()}));
    EXPECT_TRUE(o.problems.empty()) << problems_of(o);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.messages.empty());
    EXPECT_EQ(testhost::library_allocations(), kRecordsOnly);
}

TEST_F(HostileShapes, AHundredThousandEmptyObjectsCostNoMemory) {
    const Bytes empty = object(ids::padding, {});
    const size_t n = 100000;
    Bytes children = repeat(empty, n);
    // The second argument sets the object count of the header by hand. Here it matches the
    // children, 100000 objects of 24 bytes, or 2.4 million bytes that must be passed over with
    // less than 1 KiB live.
    const Outcome fits = run(concat({header({children}, static_cast<uint32_t>(n)), asfw::data_object()}));
    EXPECT_TRUE(fits.problems.empty()) << problems_of(fits);
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(testhost::library_allocations(), kRecordsOnly);
    EXPECT_LT(testhost::peak_live_bytes(), 1024u);

    // A count of four billion over the same objects stops where they end.
    const Outcome claims = run(concat({header({children}, 4000000000u), asfw::data_object()}));
    EXPECT_TRUE(claims.problems.empty()) << problems_of(claims);
    // The same children gave status 0 above, so the failure comes from the count alone: the walk
    // looks for one more object and finds the end of the header object.
    EXPECT_EQ(claims.status, 10);
    EXPECT_TRUE(contains(claims.messages, entry_failed(-30)));
    EXPECT_LT(testhost::peak_live_bytes(), 1024u);
}

TEST_F(HostileShapes, CountsOfEmptyEntriesCostNoMemory) {
    const Bytes empty_descriptor = Buf().u16(0).u16(0).u16(0);            // no name, empty text
    const Bytes empty_record = Buf().u16(0).u16(0).u16(0).u16(0).u32(0);  // the same in a metadata record
    const Bytes empty_codec = Buf().u16(0).u16(0).u16(0).u16(0);          // type 0, no texts, no information
    // 65535 is the largest count a 16-bit field can hold; that many descriptors of 6 bytes make
    // 393210 bytes. Metadata records take 12 bytes each. The codec list has a 32-bit count, so its
    // case goes further, to 200000 entries of 8 bytes.
    const Bytes ecd =
        object(ids::extended_content_description, concat({Buf().u16(65535), repeat(empty_descriptor, 65535)}));
    const Bytes md = object(ids::metadata, concat({Buf().u16(65535), repeat(empty_record, 65535)}));
    const Bytes ml = object(ids::metadata_library, concat({Buf().u16(65535), repeat(empty_record, 65535)}));
    const Bytes codecs = object(ids::codec_list, concat({Buf().zeros(16).u32(200000), repeat(empty_codec, 200000)}));
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"65535 empty descriptors", concat({header({ecd}), asfw::data_object()})},
        {"65535 empty metadata records", concat({header({header_extension({md})}), asfw::data_object()})},
        {"65535 empty metadata library records", concat({header({header_extension({ml})}), asfw::data_object()})},
        {"200000 codec entries of no type", concat({header({codecs}), asfw::data_object()})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.file);
        EXPECT_TRUE(o.problems.empty()) << problems_of(o);
        EXPECT_EQ(o.status, 0);
        // An entry with neither name nor text must leave nothing in the content list, or its cost
        // would grow with the count.
        EXPECT_EQ(o.content, 0u);
        EXPECT_TRUE(o.messages.empty());
        EXPECT_LT(testhost::peak_live_bytes(), 1024u);
    }
}

TEST_F(HostileShapes, ACodecCountBeyondItsEntriesFailsTheWalk) {
    const Bytes one = Buf().u16(2).u16(3).utf16("abc").u16(0).u16(0);
    // The count promises 4294967295 entries and the object holds one. That one is read in full,
    // and the type of the second meets the end of the object. The data object still follows in the
    // file, so it is the object's bound that has to stop the reading.
    const Outcome o = run(concat(
        {header({object(ids::codec_list, concat({Buf().zeros(16).u32(0xFFFFFFFFu), one}))}), asfw::data_object()}));
    EXPECT_TRUE(o.problems.empty()) << problems_of(o);
    EXPECT_EQ(o.status, 10);
    EXPECT_TRUE(contains(o.messages, "[asf_parse_codec_list_object: 646] reading Codec Type failed (-192)"));
    EXPECT_TRUE(contains(o.messages, entry_failed(-192)));
}

// The sizes of a header object of `claimed` bytes around one child object of
// which only `written` is in the file: each level claims all it can.
struct Claim {
    // The largest value of 32 bits, 4294967295. The child gets what is left behind the 30 bytes of
    // the header object, 4294967265, and the data of a header extension what is left behind its 46
    // bytes of fields, 4294967219. Since the levels agree with each other, no size check between
    // them can reject the file.
    uint64_t header = 0xFFFFFFFFu;
    uint64_t child() const { return header - 30; }
    uint64_t extension_data() const { return child() - 46; }
};

Bytes claiming_header(const Bytes &child_written) {
    Buf b;
    // Written field by field because the size must be the claimed one and not that of the bytes
    // present. The count is 1, for the one child.
    b.guid(ids::header).u64(Claim{}.header).u32(1).u8(1).u8(2).bytes(child_written);
    return b;
}

TEST_F(HostileShapes, HugeLengthsInTinyFilesCostAFewKiB) {
    const Claim claim;
    // A metadata record whose value claims what its objects claim: 4 GiB less
    // the headers in front of it.
    const uint64_t md_size = claim.extension_data();
    // Taken off are the object header (24), the record count (2), the fixed fields of the record
    // (12) and its name (2), which leaves 4294967179. The value then ends exactly where its object
    // claims to end, and only the real end of the file contradicts it.
    const uint32_t value_length = static_cast<uint32_t>(md_size - 24 - 2 - 12 - 2);
    auto metadata_value = [&](uint16_t type) {
        const Bytes md =
            object(ids::metadata, Buf().u16(1).u16(0).u16(0).u16(2).u16(type).u32(value_length).u16(0), md_size);
        // Built by hand for the same reason as the header: both the size of the object and the
        // length of its data are claims.
        Buf ext;
        ext.guid(ids::header_extension)
            .u64(claim.child())
            .zeros(16)
            .u16(6)
            .u32(static_cast<uint32_t>(md_size))
            .bytes(md);
        return claiming_header(ext);
    };
    // An extended content description that claims the whole header object.
    auto descriptor = [&](uint16_t name_length, const Bytes &tail) {
        // One descriptor whose name length is free to choose. The tail is what the file really
        // holds from the name on, in the first case 2 of 65535 bytes.
        Buf ecd;
        ecd.guid(ids::extended_content_description).u64(claim.child()).u16(1).u16(name_length).bytes(tail);
        return claiming_header(ecd);
    };
    const Bytes value_text = Buf().u16(2).u16(0).u16(0).u16(65535);  // name "" then a UTF-16 value of 65535 bytes
    // The five lengths of a content description with not one byte of text behind them.
    const Bytes content_lengths = Buf().u16(65534).u16(65534).u16(65534).u16(65534).u16(65534);
    const Bytes codec_name = Buf().zeros(16).u32(1).u16(2).u16(65535);
    const struct {
        const char *name;
        Bytes file;
        std::vector<std::string> lines;
        int status = 10;
    } cases[] = {
        {"4 GiB metadata text value", metadata_value(0), {"[asf_read_wchar_string: 244] asf_read_bytes failed (-195)"}},
        // Skipped by its length: a seek beyond the end of the file succeeds and the walk ends there.
        {"4 GiB metadata byte array",
         metadata_value(1),
         {"unsupported data-len for data-type BYTE_ARRAY: " + std::to_string(value_length)},
         0},
        {"4 GiB metadata DWORD",
         metadata_value(3),
         {"unsupported data-len for data-type DWORD: " + std::to_string(value_length)}},
        {"65535-byte descriptor name",
         descriptor(65535, Buf().u16(0x41)),
         {"[asf_read_wchar_string: 244] asf_read_bytes failed (-195)",
          "[asf_parse_content_descriptor: 285] reading Descriptor Name failed (-195)"}},
        {"65535-byte descriptor value",
         concat({claiming_header(
             Buf().guid(ids::extended_content_description).u64(claim.child()).u16(1).bytes(value_text))}),
         {"[asf_read_wchar_string: 244] asf_read_bytes failed (-195)"}},
        {"five 65534-byte content texts",
         claiming_header(Buf().guid(ids::content_description).u64(claim.child()).bytes(content_lengths)),
         {"[asf_read_wchar_string: 244] asf_read_bytes failed (-195)",
          "[asf_parse_content_description: 146] parsing content description failed (-195)"}},
        {"65535-unit codec name",
         claiming_header(Buf().guid(ids::codec_list).u64(claim.child()).bytes(codec_name)),
         {"[asf_parse_codec_list_object: 662] reading Codec Name failed (-195)"}},
        {"4096-byte array at the end of the file",
         claiming_header(Buf()
                             .guid(ids::extended_content_description)
                             .u64(claim.child())
                             .u16(1)
                             .u16(2)
                             .u16(0)
                             .u16(1)
                             .u16(4096)
                             .u16(0x41)),
         {"[asf_read_array_string: 269] asf_read_bytes failed (-195)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.file);
        // Checks the cases themselves: a file that grew would make the bounds on memory below say
        // less.
        EXPECT_LE(c.file.size(), 160u);
        EXPECT_TRUE(o.problems.empty()) << problems_of(o);
        EXPECT_EQ(o.status, c.status);
        for (const std::string &line : c.lines) EXPECT_TRUE(contains(o.messages, line)) << line;
        // Room for the 4096-byte array of the last case and one byte more. A length of 65535 bytes
        // or 4 GiB from the file must not become a request of that size before the bytes are seen
        // to be there.
        EXPECT_LE(largest_request(), 4097u);
        EXPECT_LE(testhost::peak_live_bytes(), 6u * 1024);
        std::cout << "[ figures  ] " << c.name << " in a " << c.file.size() << "-byte file: peak "
                  << testhost::peak_live_bytes() << " live bytes, largest request " << largest_request() << " bytes\n";
    }
}

// UTF-16 as it comes: unpaired surrogates, a reversed pair, an odd byte.
TEST_F(HostileShapes, LoneSurrogatesAndOddLengthsBecomeText) {
    // U+FFFD, the replacement character, in UTF-8. Each surrogate without its partner is expected
    // to become one of these.
    const std::string fffd = "\xEF\xBF\xBD";
    // The pair 0xD83D 0xDE00 stands for 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and 0xDBFF
    // 0xDFFF for U+10FFFF, the highest code point there is. The reversed pair is two lone
    // surrogates and gives two replacement characters. An odd last byte is dropped, so 41 00 42
    // becomes "A". Some texts end in a zero unit and some do not; neither may change the result.
    const struct {
        Bytes utf16;
        std::string utf8;
    } cases[] = {
        {Buf().u16(0x41).u16(0xD800).u16(0x42).u16(0), "A" + fffd + "B"},
        {Buf().u16(0xDC00).u16(0x41), fffd + "A"},
        {Buf().u16(0x41).u16(0xD83D), "A" + fffd},
        {Buf().u16(0xD83D).u16(0xDE00).u16(0), "\xF0\x9F\x98\x80"},
        {Buf().u16(0xDE00).u16(0xD83D), fffd + fffd},
        {Buf().u16(0x41).u8(0x42), "A"},
        {Buf().u16(0xDBFF).u16(0xDFFF), "\xF4\x8F\xBF\xBF"},
    };
    Buf ecd;
    ecd.u16(static_cast<uint16_t>(std::size(cases)));
    // Adding the number of cases before subtracting 1 keeps the index from going below zero. With
    // seven cases, descriptor 0 is named by case (0 + 6) % 7 = 6, and descriptor 1 by case 0.
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The name is the value of the case before it, so names see them all.
        const Bytes &name = cases[(i + std::size(cases) - 1) % std::size(cases)].utf16;
        // The fields of a descriptor in file order: name length, name, value type (0 for text),
        // value length, value. The lengths are in bytes, which is how the case with the odd byte
        // can be written.
        ecd.u16(static_cast<uint16_t>(name.size()))
            .bytes(name)
            .u16(0)
            .u16(static_cast<uint16_t>(cases[i].utf16.size()));
        ecd.bytes(cases[i].utf16);
    }
    // The title goes through the content description, so the same conversion is seen in a second
    // parser. The other four lengths are 0.
    const Bytes title = cases[0].utf16;
    const Bytes description = Buf().u16(static_cast<uint16_t>(title.size())).u16(0).u16(0).u16(0).u16(0).bytes(title);
    const Outcome o = run(
        concat({header({object(ids::content_description, description), object(ids::extended_content_description, ecd)}),
                asfw::data_object()}));
    EXPECT_TRUE(o.problems.empty()) << problems_of(o);
    ASSERT_EQ(o.status, 0);
    // The entries are expected in file order: the title first, as its object comes first, then the
    // descriptors.
    std::string expected = "content \"Title\"=\"" + cases[0].utf8 + "\"\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        expected +=
            "content \"" + cases[(i + std::size(cases) - 1) % std::size(cases)].utf8 + "\"=\"" + cases[i].utf8 + "\"\n";
    // Cuts off what the description says ahead of the content entries. Without such an entry
    // find() gives npos and substr() throws, which fails the test as well.
    EXPECT_EQ(o.description.substr(o.description.find("content ")), expected);
}

TEST_F(HostileShapes, FilePropertiesShorterThanTheirFieldsFail) {
    // The fields take 80 bytes, so each length from 0 to 79 cuts one of them short or leaves it
    // out.
    for (size_t n = 0; n < 80; ++n) {
        SCOPED_TRACE(n);
        const Outcome o = run(concat({header({object(ids::file_properties, Bytes(n, 0x7F))}), asfw::data_object()}));
        EXPECT_TRUE(o.problems.empty()) << problems_of(o);
        EXPECT_EQ(o.status, 10);
        // The list is compared as a whole: one line from each of the three levels and no other.
        // testhost::messages() leaves out the timestamps, which makes this possible.
        EXPECT_EQ(testhost::messages(),
                  (std::vector<std::string>{
                      "qelasf ERROR: [asf_parse_file_properties: 70] reading file properties failed (-192)",
                      "qelasf ERROR: [asf_parse_header_object: 285] parsing header object failed (-192)",
                      "qelasf ERROR: " + entry_failed(-192)}));
    }
    // 80 bytes are just enough and parse without a word. With 81 the byte left over brings a
    // warning and the status stays 0.
    for (size_t n : {80, 81}) {
        SCOPED_TRACE(n);
        const Outcome o = run(concat({header({object(ids::file_properties, Bytes(n, 0))}), asfw::data_object()}));
        EXPECT_TRUE(o.problems.empty()) << problems_of(o);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(testhost::messages(),
                  n == 80
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{"qelasf WARN : [asf_parse_file_properties: 132] remaining bytes in "
                                                 "header extension object: 1"});
    }
}

TEST_F(HostileShapes, DurationsAndDatesAtTheLimitsOfTheirFields) {
    constexpr uint64_t kMax = UINT64_MAX;
    // Play time and creation date count units of 100 ns, the preroll counts milliseconds. The
    // largest play time is 1844674407370 whole seconds, and the field keeps its low 32 bits:
    // 1844674407370 - 429 * 4294967296 = 2133437386. For the same reason 2^32 + 5 seconds become
    // 5. A preroll larger than the play time gives 0 and must not wrap around, and the broadcast
    // bit (flags 3) gives 0 whatever the play time.
    const struct {
        const char *name;
        uint64_t play, preroll, creation;
        uint32_t flags;
        uint32_t duration;
        bool avg_is_bits;  // avg_bitrate is the file's bits (a play time of one second), else 0
    } cases[] = {
        {"largest play time", kMax, 0, 0, 2, 2133437386u, false},
        {"largest play time and preroll", kMax, kMax, 0, 2, 0, false},
        {"largest preroll", 100000000, kMax, 0, 2, 0, false},
        {"no play time, largest preroll", 0, kMax, 0, 2, 0, false},
        {"2^32 + 5 seconds", (4294967296ull + 5) * 10000000ull, 0, 0, 2, 5, false},
        {"one second", 10000000, 0, 0, 2, 1, true},
        {"a millisecond", 10001, 0, 0, 2, 0, false},
        {"broadcast with the largest play time", kMax, 0, kMax, 3, 0, false},
        {"largest creation date", 10000000, 0, kMax, 2, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        asfw::FileProps p;
        p.play_duration = c.play;
        p.preroll = c.preroll;
        p.creation_date = c.creation;
        p.flags = c.flags;
        const Bytes file = concat({header({asfw::file_properties(p)}), asfw::data_object()});
        asfw::TempFile temp(file);
        testhost::reset();
        // Calls the library directly instead of through run(), because the fields are looked at
        // before the record is freed.
        asf_metainfos *record = nullptr;
        ASSERT_EQ(qelasf_get_metainfos(temp.path().c_str(), &record), 0);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(qelasf_check::record_problems(record).empty());
        EXPECT_EQ(record->fileinfo->duration, c.duration);
        // For 2^32 + 5 seconds the average is 0, although the file's bits divided by the 5 in the
        // duration field would not be. The average must follow the full play time and not the
        // shortened one. For one second it is simply the size times 8.
        EXPECT_EQ(record->fileinfo->avg_bitrate, c.avg_is_bits ? file.size() * 8 : 0u);
        EXPECT_EQ(record->fileinfo->broadcast, c.flags & 1);
        // The largest creation date lies in the year 60056: no text has room for it.
        EXPECT_EQ(record->fileinfo->creation_date, nullptr);
        EXPECT_EQ(record->fileinfo->creation_time, nullptr);
        qelasf_free_metainfos(record);
    }
}

TEST_F(HostileShapes, AParseReadsNoFurtherThanItsHeaderObject) {
    // The last child is read to its last byte; the data object is not read.
    const Bytes head = header({asfw::file_properties({}), asfw::content_description({"T", "A", "C", "D", "R", true})});
    // The 4096 bytes at the end give a parser something to read by mistake; in a file that ended
    // with its header, a read that went too far would not show.
    const Bytes file = concat({head, asfw::data_object(), Bytes(4096, 0xDA)});
    const Outcome o = run(file);
    EXPECT_TRUE(o.problems.empty()) << problems_of(o);
    EXPECT_EQ(o.status, 0);
    // An exact match and not just an upper bound: a smaller value would mean that the last child
    // was not read to its end.
    EXPECT_EQ(testhost::furthest_read_end(), static_cast<int64_t>(head.size()));
    // The first text of the content description is asked for where it
    // begins: the allocation sees the bytes of the file from there on.
    const size_t title_at = 30 + asfw::file_properties({}).size() + 24 + 10;
    const auto &sites = testhost::allocations();
    // The first allocation at this site belongs to the title. Its place in the list is also its
    // place in file_left_at_allocations(), which has one entry per allocation.
    const auto title = std::find(sites.begin(), sites.end(), Site{"qelasf_utils", 239});
    ASSERT_NE(title, sites.end());
    EXPECT_EQ(testhost::file_left_at_allocations()[static_cast<size_t>(title - sites.begin())],
              static_cast<int64_t>(file.size() - title_at));
    // A header object that claims 16 bytes more than it holds takes 16
    // bytes of the data object as its own, and not one more.
    Bytes longer = file;
    const uint64_t claimed = head.size() + 16;
    // The size of the header object lies behind its 16-byte GUID and is stored with the low byte
    // first.
    for (int i = 0; i < 8; ++i) longer[16 + i] = static_cast<uint8_t>(claimed >> (8 * i));
    const Outcome l = run(longer);
    EXPECT_TRUE(l.problems.empty()) << problems_of(l);
    EXPECT_EQ(l.status, 0);
    EXPECT_LE(testhost::furthest_read_end(), static_cast<int64_t>(claimed));
}

// ---- fault injection ------------------------------------------------------------------

class FaultInjection : public testhost::HostTest, public testing::WithParamInterface<std::string> {};

// The code of the entry point's line-107 message, if there is one.
std::optional<int> walk_code(const std::vector<std::string> &lines) {
    // Takes the first line that holds the message. No bracket of this kind occurs in the text
    // ahead of the code, so the first one found from there opens the number, and atoi stops at the
    // closing one.
    for (const std::string &l : lines) {
        const size_t at = l.find("[qelasf_get_metainfos: 107] parsing header object failed (");
        if (at != l.npos) return atoi(l.c_str() + l.find('(', at) + 1);
    }
    // No message is a result of its own, different from any code: it is what a parse that
    // succeeds, or one that ends with status 3, is expected to give.
    return std::nullopt;
}

// The checks of one failure point; returns what is wrong.
std::vector<std::string> check_failure(const Outcome &base, const Site &expected_site, const Outcome &got) {
    // Begins with the problems parse() found, so leaks, double frees and reads too far count at
    // each failure point, whatever the rule of the site says.
    std::vector<std::string> wrong = got.problems;
    const SiteRule *rule = rule_for(expected_site);
    if (!rule) return {"allocation at " + name_of(expected_site) + " is not a known allocation site"};
    if (rule->message && !contains(got.messages, rule->message))
        wrong.push_back(std::string("no console line with ") + rule->message);
    // Codes are compared as optionals. An expected nullopt asks for the message to be absent, not
    // for a code of 0.
    const std::optional<int> base_code = walk_code(base.messages), code = walk_code(got.messages);
    auto expect_status = [&](int status, std::optional<int> expected_code) {
        if (got.status != status)
            wrong.push_back("status " + std::to_string(got.status) + ", expected " + std::to_string(status));
        if (expected_code != code)
            wrong.push_back("walk code " + (code ? std::to_string(*code) : std::string("none")) + ", expected " +
                            (expected_code ? std::to_string(*expected_code) : std::string("none")));
    };
    Effect effect = rule->effect;
    int site_code = rule->code;
    // Several parsers get their working record from the same helper, so the site does not tell
    // what the failure leads to. The line of the parser that reports it does.
    if (effect == Effect::kStreamRecord) {
        const bool audio = contains(got.messages, "[asf_parse_stream_properties: 453] asf_get_stream_by_number failed");
        const bool video = contains(got.messages, "[asf_parse_stream_properties: 468] asf_get_stream_by_number failed");
        const bool extended = contains(
            got.messages, "[asf_parse_extended_stream_properties_object: 617] asf_get_stream_by_number failed");
        const bool bitrate =
            contains(got.messages, "[asf_parse_stream_bitrate_properties: 544] asf_get_stream_by_number failed");
        // The four flags add up as numbers, and exactly one must be set. The choice below relies
        // on it: with none set it would take the failure for one in the extended stream
        // properties.
        if (audio + video + extended + bitrate != 1) {
            wrong.push_back("a failed working stream record must be reported by exactly one parser");
            return wrong;
        }
        // Only the bitrate parser goes on without the record. For the other three the code is the
        // negated line after the one in the message: 453 gives -454, 468 gives -469 and 617 gives
        // -618.
        effect = bitrate ? Effect::kUnreported : Effect::kStatus10;
        site_code = audio ? -454 : video ? -469 : -618;
    }
    switch (effect) {
        case Effect::kStatus3:
            expect_status(3, std::nullopt);
            break;
        case Effect::kStatus10:
            expect_status(10, site_code);
            break;
        case Effect::kUnreported:
            // The call has to end as the undisturbed run did, with the same status and the same
            // code. This holds for a subject that fails with 10 anyway.
            expect_status(base.status, base_code);
            // The counts are filled for status 0 only, so they can be compared only when both runs
            // succeeded. One failed allocation loses one entry: with 5 in the undisturbed run, 4
            // are expected.
            if (base.status == 0 && got.status == 0) {
                if (expected_site == Site{"qelasf_content", 64} && got.content + 1 != base.content)
                    wrong.push_back("content list of " + std::to_string(got.content) + " entries, expected " +
                                    std::to_string(base.content - 1));
                if (expected_site == Site{"qelasf_stream", 67} && got.video + 1 != base.video)
                    wrong.push_back("a video stream record failed, but the list did not lose one");
                if (expected_site == Site{"qelasf_stream", 106} && got.audio + 1 != base.audio)
                    wrong.push_back("an audio stream record failed, but the list did not lose one");
            }
            // A failure at this site may cost a line its timestamp but not the line itself, so the
            // number of lines must stay the same.
            if (expected_site == Site{"qelasf_intern", 26} && got.messages.size() != base.messages.size())
                wrong.push_back("a log line without its timestamp went missing");
            break;
        // Replaced by one of the other effects above, so nothing is left to do; the case is here
        // to complete the switch.
        case Effect::kStreamRecord:
            break;
    }
    return wrong;
}

TEST_P(FaultInjection, EveryAllocationFailsOnceWithTheOutcomeOfItsSite) {
    const Subject s = subject(GetParam());
    const SubjectFile file(s);

    testhost::reset();
    const Outcome base = parse(file.path(), s.bytes);
    // A copy, because the resets in the loop below clear the host's own list.
    const std::vector<Site> sites = testhost::allocations();
    // A rule already broken without a failure would come up again at each failure point and bury
    // what the failures cause, so the test stops here.
    ASSERT_TRUE(base.problems.empty()) << base.problems.front();
    ASSERT_TRUE(base.status == 0 || base.status == 10) << base.status;
    ASSERT_GE(sites.size(), 2u);

    // With a stride, every site still fails at its first and last occurrence.
    std::set<size_t> points;
    std::map<std::string, std::pair<size_t, size_t>> span;  // first and last occurrence of each site
    // Allocations count from 1, as fail_allocation() takes them, and their sites from 0. With a
    // stride of 10 and 95 allocations the points are 1, 10, 20 and so on to 90, and the first and
    // last of each site join them below.
    for (size_t n = 1; n <= sites.size(); ++n) {
        if (n % stride() == 0 || n == 1) points.insert(n);
        // try_emplace leaves an existing entry alone, so the first occurrence stays and only the
        // second number moves on.
        auto [it, fresh] = span.try_emplace(name_of(sites[n - 1]), n, n);
        if (!fresh) it->second.second = n;
    }
    for (const auto &[site, first_last] : span) points.insert({first_last.first, first_last.second});

    Findings findings(s.name);
    for (size_t n : points) {
        testhost::reset();
        testhost::fail_allocation(n);
        const Outcome got = parse(file.path(), s.bytes, true);
        const std::string where = "allocation " + std::to_string(n) + " (" + name_of(sites[n - 1]) + ")";
        // Up to the failure the run must go the same way as the undisturbed one, and allocation n
        // must come from the same site. If it does not, the rule of sites[n - 1] would judge a
        // failure that happened elsewhere, so the point is reported and left.
        if (testhost::allocations().size() < n || !(testhost::allocations()[n - 1] == sites[n - 1])) {
            findings.add(where, "the failing run took another way to this allocation");
            continue;
        }
        findings.add_all(where, check_failure(base, sites[n - 1], got));
    }
    findings.expect_none(points.size());
    RecordProperty("failure_points", static_cast<int>(points.size()));
}

INSTANTIATE_TEST_SUITE_P(Subjects, FaultInjection, testing::ValuesIn(subject_names()), param_name);

class AllocationSites : public testhost::HostTest {};

TEST_F(AllocationSites, EverySiteIsReachedByTheSweptFiles) {
    // The counterpart of the fault sweep. The sweep can check only the sites its files reach; this
    // test shows that no row of the table stays without a file, and it names a site that has no
    // row.
    std::set<std::string> reached;
    size_t points = 0;
    for (const std::string &name : subject_names()) {
        const Subject s = subject(name);
        const SubjectFile file(s);
        testhost::reset();
        (void)parse(file.path(), s.bytes);
        points += testhost::allocations().size();
        for (const Site &site : testhost::allocations()) {
            reached.insert(name_of(site));
            EXPECT_NE(rule_for(site), nullptr) << name << ": allocation at unknown site " << name_of(site);
        }
    }
    testhost::reset();
    for (const SiteRule &r : site_rules())
        EXPECT_TRUE(reached.count(name_of(r.site))) << name_of(r.site) << " never reached";
    std::cout << "[ figures  ] " << site_rules().size() << " allocation sites, " << points << " failure points over "
              << subject_names().size() << " files\n";
    RecordProperty("allocation_sites", static_cast<int>(site_rules().size()));
    RecordProperty("failure_points", static_cast<int>(points));
}

// ---- the layout of a header: object boundaries, size and count fields ---------------

struct Layout {
    // The corruption sweep tries all values in the fields, and the prefix sweep cuts close to the
    // boundaries.
    std::vector<std::pair<size_t, size_t>> fields;  // offset, length
    std::vector<size_t> boundaries;                 // where objects begin and end
    size_t header_end = 0;
};

// Finds the objects of a well-formed header and the fields that sizes,
// counts, lengths, stream numbers and durations are read from. Independent
// of the library; stops where the bytes stop making sense.
class Mapper {
public:
    // Keeps a reference, so the bytes must outlive the mapper. map() adds to the same result at
    // each call and is meant to run once per object.
    explicit Mapper(const Bytes &b) : b_(b) {}

    Layout map() {
        // The header object begins with 30 bytes. With fewer the layout stays empty and header_end
        // is 0, which the sweeps turn into a failure.
        if (b_.size() < 30) return out_;
        out_.boundaries.push_back(0);
        field(16, 8);
        field(24, 4);
        const uint64_t size = u64(16);
        // A header may claim more than the file holds. The end is cut to the file, so the sweeps
        // can use it as a bound for the bytes they index.
        out_.header_end = static_cast<size_t>(std::min<uint64_t>(size, b_.size()));
        objects(30, out_.header_end);
        out_.boundaries.push_back(out_.header_end);
        return out_;
    }

private:
    bool has(size_t at, size_t n) const { return at + n <= b_.size(); }
    // Builds the number from its highest byte down, as the fields are stored with the low byte
    // first: the bytes 10 27 give 0x2710. Bytes beyond the end count as 0, so the walk can read a
    // length there without leaving the buffer, and the loop bounds end it.
    uint64_t le(size_t at, int n) const {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | (has(at + i, 1) ? b_[at + i] : 0);
        return v;
    }
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(le(at, 2)); }
    uint32_t u32(size_t at) const { return static_cast<uint32_t>(le(at, 4)); }
    uint64_t u64(size_t at) const { return le(at, 8); }
    // A field that lies partly beyond the end of the file is left out whole.
    void field(size_t at, size_t n) {
        if (has(at, n)) out_.fields.push_back({at, n});
    }
    bool is(size_t at, const asfw::Guid &g) const { return has(at, 16) && memcmp(&b_[at], g.bytes, 16) == 0; }

    // Used for the children of the header and, through object(), for those of a header extension.
    // The bounds of the parent are passed down, so no child can reach beyond it.
    void objects(size_t begin, size_t end) {
        size_t at = begin;
        while (at + 24 <= end) {
            out_.boundaries.push_back(at);
            field(at + 16, 8);
            const uint64_t size = u64(at + 16);
            // Compared with the room that is left instead of adding the size to the position,
            // since a 64-bit size could wrap that sum. A size below 24 would not even cover the
            // object's own header.
            if (size < 24 || size > end - at) break;
            object(at, at + static_cast<size_t>(size));
            at += static_cast<size_t>(size);
        }
        out_.boundaries.push_back(at);
    }

    void object(size_t at, size_t end) {
        const size_t p = at + 24;
        if (is(at, ids::header_extension)) {
            // The data of the extension begins with a GUID and 2 more bytes; the length of the
            // children follows at 18, and the children at 22.
            field(p + 18, 4);
            objects(p + 22, end);
        } else if (is(at, ids::content_description)) {
            field(p, 10);
        } else if (is(at, ids::extended_content_description)) {
            field(p, 2);
            size_t q = p + 2;
            // The loop is bound by the count and by the end of the object, whichever comes first.
            // A descriptor takes at least 6 bytes: name length, type and value length.
            for (uint32_t i = u16(p); i > 0 && q + 6 <= end; --i) {
                field(q, 2);
                q += 2 + u16(q);
                field(q, 4);
                q += 4 + u16(q + 2);
            }
        } else if (is(at, ids::metadata) || is(at, ids::metadata_library)) {
            field(p, 2);
            size_t q = p + 2;
            // Both lengths lie in the 12 fixed bytes, at 4 for the name and at 8 for the value,
            // and the two texts follow together. The value length has 32 bits and is widened
            // before it is added.
            for (uint32_t i = u16(p); i > 0 && q + 12 <= end; --i) {
                field(q, 12);
                q += 12 + u16(q + 4) + static_cast<size_t>(u32(q + 8));
            }
        } else if (is(at, ids::codec_list)) {
            field(p + 16, 4);
            size_t q = p + 20;
            // Name and description are counted in UTF-16 units, hence the doubling; the
            // information at the end is counted in bytes. A name length of 3 moves the position by
            // 2 + 2 + 6 bytes, its type included.
            for (uint32_t i = u32(p + 16); i > 0 && q + 8 <= end; --i) {
                field(q, 4);
                q += 4 + 2 * size_t{u16(q + 2)};
                field(q, 2);
                q += 2 + 2 * size_t{u16(q)};
                field(q, 2);
                q += 2 + u16(q);
            }
        } else if (is(at, ids::stream_properties)) {
            field(p + 40, 10);  // type-specific and error correction lengths, flags
            // The type-specific data begins after two GUIDs, an 8-byte time offset, the 10 bytes
            // of lengths and flags and 4 reserved bytes: 32 + 8 + 10 + 4 = 54.
            const size_t t = p + 54;
            if (is(p, ids::audio_media)) field(t + 16, 2);  // cbSize
            if (is(p, ids::video_media)) {
                field(t, 11);      // encoded width and height, flags, format data size
                field(t + 11, 4);  // BITMAPINFOHEADER size
            }
        } else if (is(at, ids::stream_bitrate_properties)) {
            field(p, 2);
            // An entry is 6 bytes, of which the first two hold the stream number. The bitrate in
            // the other four is no field here, so the corruption sweep gives it random values.
            for (size_t q = p + 2, i = u16(p); i > 0 && q + 6 <= end; --i, q += 6) field(q, 2);
        } else if (is(at, ids::extended_stream_properties)) {
            field(p + 48, 2);   // stream number
            field(p + 52, 12);  // average time per frame, name and payload extension counts
        } else if (is(at, ids::file_properties)) {
            field(p + 24, 8);   // creation date
            field(p + 40, 8);   // play duration
            field(p + 56, 12);  // preroll, flags
        }
    }

    const Bytes &b_;
    Layout out_;
};

std::vector<std::string> real_file_names() {
    std::vector<std::string> names;
    // A file that is empty or cannot be opened is left out, since tellg() then gives 0 or -1. It
    // would have no header to cut, and the sweep would fail on it before its first case.
    for (const corpus::File &f : corpus::files())
        if (f.kind == "real" && std::ifstream(f.path, std::ios::ate).tellg() > 0) names.push_back(f.name);
    return names;
}

// ---- truncation ---------------------------------------------------------------------------

class PrefixSweep : public testhost::HostTest, public testing::WithParamInterface<std::string> {};

TEST_P(PrefixSweep, EveryPrefixOfTheHeaderEndsIn0Or10) {
    const Subject s = subject(GetParam());
    const Layout layout = Mapper(s.bytes).map();
    ASSERT_GT(layout.header_end, 0u);
    // Only the header object goes into the swept file. The undisturbed parse below uses the corpus
    // file with everything behind the header.
    const Bytes head(s.bytes.begin(), s.bytes.begin() + static_cast<long>(layout.header_end));

    testhost::reset();
    const Outcome full = parse(s.path, s.bytes);
    ASSERT_TRUE(full.problems.empty()) << full.problems.front();

    // Lengths up to two bytes before and after each boundary, tested at any stride. The smaller of
    // b and d is taken off, so a boundary at 0 does not wrap around.
    std::set<size_t> near_boundary;
    for (size_t b : layout.boundaries)
        for (size_t d = 0; d <= 2; ++d) near_boundary.insert({b - std::min(b, d), b + d});

    // One file serves all cases and gets shorter from case to case. The order matters: truncate()
    // can cut bytes away, but growing the file again would fill it with zeros.
    asfw::TempFile file(head);
    Findings findings(s.name);
    size_t cases = 0;
    // The test runs before the decrement, so the first case is the whole header object and the
    // last one the empty file, and the unsigned length does not wrap inside the loop.
    for (size_t length = head.size() + 1; length-- > 0;) {
        if (length % stride() != 0 && !near_boundary.count(length)) continue;
        ASSERT_EQ(truncate(file.path().c_str(), static_cast<off_t>(length)), 0);
        testhost::reset();
        // Passes the shorter length with the same buffer, so the limits on reads and memory are
        // those of the cut file.
        const Outcome got = parse(file.path(), head.data(), length);
        ++cases;
        const std::string where = "prefix of " + std::to_string(length) + " bytes";
        findings.add_all(where, got.problems);
        if (got.status != 0 && got.status != 10) findings.add(where, "status " + std::to_string(got.status));
        // A parse may take nothing from behind the header object, so the header alone must give
        // the same status and the same record as the full file.
        if (length == head.size()) {
            if (got.status != full.status) findings.add(where, "the whole header object parses unlike the file");
            if (got.description != full.description)
                findings.add(where, "the whole header object gives another record");
        }
    }
    findings.expect_none(cases);
    std::cout << "[ figures  ] " << s.name << ": " << cases << " prefixes\n";
    RecordProperty("cases", static_cast<int>(cases));
}

INSTANTIATE_TEST_SUITE_P(RealFiles, PrefixSweep, testing::ValuesIn(real_file_names()), param_name);

// ---- corruption -----------------------------------------------------------------------------

class CorruptionSweep : public testhost::HostTest, public testing::WithParamInterface<std::string> {};

// Every byte of the header: all 256 values in a size, count or length field,
// two random values (fixed seed) elsewhere.
TEST_P(CorruptionSweep, EverySingleByteCorruptionEndsIn0Or10) {
    const Subject s = subject(GetParam());
    const Layout layout = Mapper(s.bytes).map();
    ASSERT_GT(layout.header_end, 0u);
    // One flag per byte of the header. Fields can reach beyond header_end where a size is cut off,
    // so the loop below checks the index as well.
    std::vector<bool> in_field(layout.header_end, false);
    for (const auto &[at, n] : layout.fields)
        for (size_t i = at; i < at + n && i < in_field.size(); ++i) in_field[i] = true;

    // The buffer and the file on disk are changed together, byte for byte, because parse() takes
    // its limits from the one while the library reads the other. s.bytes keeps the original.
    Bytes bytes = s.bytes;
    asfw::TempFile file(bytes);
    // A descriptor of its own stays open for the sweep, so a case costs one written byte and not a
    // new file.
    const int fd = open(file.path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The seed is fixed, so a finding comes back with the same value in the next run.
    std::mt19937 random(20240501u);
    Findings findings(s.name);
    size_t cases = 0, field_bytes = 0;
    for (size_t at = 0; at < layout.header_end; ++at) {
        std::vector<uint8_t> values;
        if (in_field[at]) {
            ++field_bytes;
            // The original value is left out, as it corrupts nothing. With a stride of 8, byte 18
            // gets the 32 values with remainder 2, that is 2, 10 and so on to 250, and also 0 and
            // 0xFF. The remainder moves with the position, so neighbouring bytes get different
            // values.
            for (unsigned v = 0; v < 256; ++v)
                if (v != s.bytes[at] && (stride() == 1 || v % stride() == at % stride() || v == 0 || v == 0xFF))
                    values.push_back(static_cast<uint8_t>(v));
        } else {
            for (int k = 0; k < 2; ++k) {
                // The mask is between 1 and 255 and so changes the byte for certain. Both values
                // are drawn before the stride is looked at, which keeps the sequence the same at
                // any stride: a finding of a slow run has the same value in a full one.
                const auto v = static_cast<uint8_t>(s.bytes[at] ^ (1 + random() % 255));
                if (stride() == 1 || (at / 2) % stride() == 0) values.push_back(v);
            }
        }
        for (uint8_t v : values) {
            bytes[at] = v;
            ASSERT_EQ(pwrite(fd, &v, 1, static_cast<off_t>(at)), 1);
            testhost::reset();
            // Gets the changed bytes: a corrupted header size moves the read limit too, and the
            // original bytes would give the wrong one.
            const Outcome got = parse(file.path(), bytes);
            ++cases;
            const std::string where = "byte " + std::to_string(at) + " := " + hex(v);
            findings.add_all(where, got.problems);
            if (got.status != 0 && got.status != 10) findings.add(where, "status " + std::to_string(got.status));
        }
        // Put back in the buffer and in the file, so each case differs from the original in a
        // single byte.
        bytes[at] = s.bytes[at];
        ASSERT_EQ(pwrite(fd, &bytes[at], 1, static_cast<off_t>(at)), 1);
    }
    close(fd);
    findings.expect_none(cases);
    std::cout << "[ figures  ] " << s.name << ": " << cases << " corruptions, " << field_bytes
              << " bytes in size and count fields\n";
    RecordProperty("cases", static_cast<int>(cases));
    RecordProperty("field_bytes", static_cast<int>(field_bytes));
}

// The names are looked up by subject(). One that is not in the corpus fails there and again at the
// check of header_end, since its bytes are empty. At stride 1 a byte in a field costs 255 parses,
// so the number of field bytes decides how long a header takes.
INSTANTIATE_TEST_SUITE_P(RealHeaders, CorruptionSweep,
                         testing::Values("picard-test.wmv", "atl-classes1and6.wma", "audioscan-drm-truncated.wma"),
                         param_name);

}  // namespace
