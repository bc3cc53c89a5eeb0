// Streams: the working stream list, the stream properties, stream bitrate
// properties and extended stream properties objects, and the public video
// and audio stream records built from them.
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "qelasf.h"
#include "qelasf_host.h"
#include "qelasf_intern.h"
#include "test_host.h"

namespace {

using asfw::Bytes;
using testhost::messages;
using testhost::Site;
using Lines = std::vector<std::string>;

// The tag forms the first half of each Site expected below; the number beside it tells one
// allocation or release call in the library from another. Both halves are compared exactly, so a
// call that reports another number breaks these tests even when behaviour stays the same.
constexpr char kTag[] = "qelasf_stream";
constexpr char kProperties[] = "asf_parse_stream_properties";
constexpr char kAudioMedia[] = "asf_parse_audio_media";
constexpr char kVideoMedia[] = "asf_parse_video_media";
constexpr char kBitrate[] = "asf_parse_stream_bitrate_properties";
constexpr char kExtended[] = "asf_parse_extended_stream_properties_object";
constexpr char kGetStream[] = "asf_get_stream_by_number";

// Expected messages are compared as whole strings, so the number in the brackets is part of the
// contract: the same failure reported from another place in the library does not match.
std::string error(const std::string &function, int line, const std::string &message) {
    return "qelasf ERROR: [" + function + ": " + std::to_string(line) + "] " + message;
}
// The blank before the colon belongs to the text and keeps the bracket in the same column as in
// the error line.
std::string warn(const std::string &function, int line, const std::string &message) {
    return "qelasf WARN : [" + function + ": " + std::to_string(line) + "] " + message;
}
// The text goes in exactly as it was looked up, so an empty fourcc gives a line that ends in a
// colon and a blank.
std::string fourcc_not_found(const std::string &text) {
    return warn("asf_get_videocodecname_by_fourcc", 390, "video codec not found by fourcc: " + text);
}

class StreamTest : public testhost::HostTest {};

// The payload of an object made by the writer, without its 24-byte header.
Bytes payload(const Bytes &object) { return Bytes(object.begin() + 24, object.end()); }
// The count is not checked against the size, so n must be at most bytes.size(); a larger n would
// form an iterator past the end.
Bytes prefix(const Bytes &bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// The working stream list of a test, released at its end.
struct Streams {
    // The parsers receive the address of this pointer, so the first record they create becomes the
    // head. Every record then belongs to this struct, and pointers from records() and find() are
    // valid only while it lives.
    asf_stream *head = nullptr;
    ~Streams() { asf_free_stream_list(head); }
    // The result is a snapshot in list order. Records that a later parser call adds do not show up
    // in it, so tests call this again after each parse.
    std::vector<const asf_stream *> records() const {
        std::vector<const asf_stream *> out;
        for (const asf_stream *s = head; s; s = s->next) out.push_back(s);
        return out;
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> out;
        for (const asf_stream *s : records()) out.push_back(s->number);
        return out;
    }
    // Returns null when no record has the number. Several tests dereference the result directly,
    // which relies on their checking numbers() first where a record could be absent.
    const asf_stream *find(uint32_t number) const {
        for (const asf_stream *s : records())
            if (s->number == number) return s;
        return nullptr;
    }
};

using Parser = int (*)(FILE *, uint32_t, asf_stream **);

struct Outcome {
    // Success is 0 and the failures expected here are negative, so the start value 1 matches
    // neither. If the file cannot be opened, run returns this 1 with consumed at -1, and the test
    // fails instead of passing by accident.
    int rc = 1;
    long consumed = -1;  // bytes the parser moved the stream by
};

// Runs a parser over a payload that stands in a file of its own, followed
// by bytes that belong to the next object.
Outcome run(Parser parser, const Bytes &bytes, Streams &streams) {
    // The 32 bytes after the payload make the size argument the only limit a parser can notice.
    // For a cut payload the file still holds readable bytes, so an expected -192 must come from
    // counting the size, and reading too far shows up in consumed instead of ending at the end of
    // the file.
    asfw::TempFile file(asfw::concat({bytes, Bytes(32, 0xEE)}));
    Outcome out;
    FILE *in = fopen(file.path().c_str(), "rb");
    if (!in) return out;
    // The size covers the payload alone, not the 0xEE bytes behind it.
    out.rc = parser(in, static_cast<uint32_t>(bytes.size()), &streams.head);
    // The payload starts at offset 0 of the file, so the position is also the number of bytes the
    // parser moved by.
    out.consumed = ftell(in);
    fclose(in);
    return out;
}
// The parser expects to start just behind the object header, so the 24 bytes are cut off first.
// This is why the tests compare consumed with object.size() - 24.
Outcome properties(const Bytes &object, Streams &s) { return run(asf_parse_stream_properties, payload(object), s); }
Outcome bitrates(const Bytes &object, Streams &s) {
    return run(asf_parse_stream_bitrate_properties, payload(object), s);
}
Outcome extended(const Bytes &object, Streams &s) {
    return run(asf_parse_extended_stream_properties_object, payload(object), s);
}

// The quotes keep a null pointer apart from an empty string: null gives none, while an empty text
// gives two quote marks. It also lets null texts be compared without passing them to a string
// function.
std::string text(const char *t) { return t ? std::string("\"") + t + "\"" : "none"; }

// A time per frame of 0 makes the parser leave the frame rate alone, so tests that are about bit
// rates can omit it.
asfw::ExtStreamProps esp(uint16_t number, uint32_t data_bitrate, uint64_t time_per_frame = 0) {
    asfw::ExtStreamProps e;
    e.number = number;
    e.data_bitrate = data_bitrate;
    e.time_per_frame = time_per_frame;
    return e;
}

// In the codec list, type 1 pairs with video streams and type 2 with audio streams. The
// description is what the library reads bit rate, sample rate, channels and bitrate mode from.
asfw::CodecEntry entry(uint16_t type, const std::string &name, const std::string &description = "") {
    asfw::CodecEntry e;
    e.type = type;
    e.name = name;
    e.description = description;
    return e;
}

// A whole file read by the entry point; the record is released at the end.
struct Result {
    // Differs from both results the tests expect, 0 for success and 10 for a failed parse, so it
    // cannot be mistaken for either.
    int status = -1;
    asf_metainfos *record = nullptr;
    // The file object is local to the constructor. Whatever a test checks afterwards comes from
    // the record alone, which must hold its own data by then.
    explicit Result(const std::vector<Bytes> &children) {
        asfw::TempFile file(asfw::concat({asfw::header(children), asfw::data_object()}));
        status = qelasf_get_metainfos(file.path().c_str(), &record);
    }
    // Also runs after a failed read, where record is null, as in the test that expects status 10.
    ~Result() { qelasf_free_metainfos(record); }
    // A copy would hold the same record pointer, and the two destructors would release it twice.
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
};

// The public streams as one line each, for readable comparisons.
Lines describe(const asf_metainfos *record) {
    // Video lines come first and audio lines second, whatever the order of the objects in the
    // file; within each kind the order is that of the public list. A null record gives no lines at
    // all.
    Lines out;
    if (!record) return out;
    for (const asf_videostream *v = record->video_streams; v; v = v->next)
        out.push_back("video " + std::to_string(v->number) + " entry=" + text(v->codec_entry_name) +
                      " mode=" + text(v->bitrate_mode) + " bitrate=" + std::to_string(v->bitrate));
    for (const asf_audiostream *a = record->audio_streams; a; a = a->next)
        out.push_back("audio " + std::to_string(a->number) + " entry=" + text(a->codec_entry_name) +
                      " mode=" + text(a->bitrate_mode) + " bitrate=" + std::to_string(a->bitrate) +
                      " samplerate=" + std::to_string(a->samplerate) + " channels=" + std::to_string(a->channels));
    return out;
}

// Counting a single site keeps a test independent of the other allocations made during the same
// parse.
size_t count(const std::vector<Site> &sites, const Site &site) {
    return static_cast<size_t>(std::count(sites.begin(), sites.end(), site));
}

// ---- the working list ---------------------------------------------------------------

TEST_F(StreamTest, EncryptedStreamIsFoundAnywhereInTheList) {
    // The records live on the stack and are linked by hand, so this list must not go to
    // asf_free_stream_list. The search starts at the record it is given: once the second is
    // marked, starting at the first finds it and starting at the third does not.
    asf_stream first{}, second{}, third{};
    first.next = &second;
    second.next = &third;
    EXPECT_EQ(asf_find_encrypted_stream(nullptr), 0);
    EXPECT_EQ(asf_find_encrypted_stream(&third), 0);
    EXPECT_EQ(asf_find_encrypted_stream(&first), 0);
    second.encrypted = 1;
    EXPECT_EQ(asf_find_encrypted_stream(&first), 1);
    EXPECT_EQ(asf_find_encrypted_stream(&third), 0);
}

TEST_F(StreamTest, ReleasingEmptyListsReleasesNothing) {
    asf_free_stream_list(nullptr);
    asf_free_videostream_list(nullptr);
    asf_free_audiostream_list(nullptr);
    EXPECT_TRUE(testhost::releases().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(StreamTest, SameNumberTwiceIsOneRecord) {
    Streams s;
    // The second record finds the stream made by the first and leaves its rate alone, because only
    // a rate of 0 counts as not yet set. The type stays 0 since this object says nothing about the
    // kind of media.
    const Outcome r = bitrates(asfw::stream_bitrate_properties({{3, 1000}, {3, 2000}}), s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(s.numbers(), std::vector<uint32_t>{3});
    EXPECT_EQ(s.head->bitrate, 1000u) << "a bit rate already set is kept";
    EXPECT_EQ(s.head->type, 0u);
    EXPECT_EQ(count(testhost::allocations(), {kTag, 170}), 1u);
}

// Records held by lists that already have enough records to be indexed are
// found again by the next parser call, not created twice.
TEST_F(StreamTest, LongListHandedToTheParsersIsSearchedByNumber) {
    Streams s;
    std::vector<asfw::BitrateRecord> first, second;
    for (uint16_t n = 1; n <= 40; ++n) {
        first.push_back({n, 1000u + n});
        // The second round names the same streams in reverse, 40 down to 1, with a rate of 5. As
        // each rate is already set, 5 must not appear anywhere; a stream that was not found again
        // would add a 41st record carrying it.
        second.push_back({static_cast<uint16_t>(41 - n), 5u});
    }
    ASSERT_EQ(bitrates(asfw::stream_bitrate_properties(first), s).rc, 0);
    ASSERT_EQ(bitrates(asfw::stream_bitrate_properties(second), s).rc, 0);
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(17, 77)), s).rc, 0);
    ASSERT_EQ(s.records().size(), 40u);
    for (const asf_stream *r : s.records()) {
        SCOPED_TRACE(r->number);
        // Stream 17 alone differs, because extended stream properties overwrite the rate while a
        // second bitrate record does not.
        EXPECT_EQ(r->bitrate, r->number == 17 ? 77u : 1000u + r->number);
    }
    EXPECT_TRUE(messages().empty());
}

// ---- public records and their codec entries ------------------------------------------

struct PairingCase {
    // One header layout for the pairing test: the objects in file order, and the lines describe()
    // must give for the resulting record.
    const char *name;
    std::vector<Bytes> children;
    Lines streams;
};

// A stream's position is its place among all working records in order of creation, not its stream
// number and not its place among streams of its kind. A record of type 0 takes a position too. In
// the last case stream 5 sits at 0 and audio 1 at 1, so the single codec entry, at index 0, is out
// of reach and audio 1 stays unpaired.
TEST_F(StreamTest, StreamsPairWithTheCodecEntryAtTheirPosition) {
    const asfw::CodecEntry video = entry(1, "Windows Media Video 9");
    const asfw::CodecEntry audio = entry(2, "Windows Media Audio 9.2", "128 kbps, 44 kHz, stereo 1-pass CBR");
    const Bytes v1 = asfw::video_stream({1}, {});
    const Bytes a1 = asfw::audio_stream({1}, {});
    const Bytes a2 = asfw::audio_stream({2}, {});
    // The rate comes from the format itself, 16000 bytes per second times 8 = 128000. Only the
    // entry name and the mode show that pairing took place.
    const std::string a2_paired =
        "audio 2 entry=\"Windows Media Audio 9.2\" mode=\"cbr\" bitrate=128000 samplerate=44100 channels=2";
    const std::string a1_alone = "audio 1 entry=none mode=none bitrate=128000 samplerate=44100 channels=2";
    const PairingCase cases[] = {
        {"video entry and audio entry, video 1 and audio 2",
         {v1, a2, asfw::codec_list({video, audio})},
         {"video 1 entry=\"Windows Media Video 9\" mode=none bitrate=0", a2_paired}},
        {"swapped entry types pair nothing",
         {v1, a2, asfw::codec_list({audio, video})},
         {"video 1 entry=none mode=none bitrate=0",
          "audio 2 entry=none mode=none bitrate=128000 samplerate=44100 channels=2"}},
        {"codec list shorter than the streams",
         {v1, a2, asfw::codec_list({video})},
         {"video 1 entry=\"Windows Media Video 9\" mode=none bitrate=0",
          "audio 2 entry=none mode=none bitrate=128000 samplerate=44100 channels=2"}},
        {"a bitrate record for a stream no one describes takes position 0",
         {asfw::stream_bitrate_properties({{5, 1000}}), a2, asfw::codec_list({audio, audio})},
         {a2_paired}},
        {"an extended stream properties object for another stream takes position 0",
         {asfw::header_extension({asfw::extended_stream_properties(esp(7, 1000))}), a2,
          asfw::codec_list({audio, audio})},
         {a2_paired}},
        {"an entry of type 0xFFFF takes no position",
         {a2, asfw::codec_list({entry(0xFFFF, "Not a codec", "x 1-pass VBR"), audio})},
         {a2_paired}},
        {"a working record of type 0 is in neither list",
         {asfw::stream_bitrate_properties({{5, 1000}}), a1, asfw::codec_list({audio})},
         {a1_alone}},
    };
    for (const PairingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the host recorded for the previous case. It stands before Result so that the
        // parse itself starts from a clean recording.
        testhost::reset();
        Result r(c.children);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(describe(r.record), c.streams);
    }
}

TEST_F(StreamTest, PairedEntryFillsOnlyWhatTheStreamLacks) {
    // Stream 1 has 2 channels but no rates. Its entry says 64 kbps, 22 kHz and mono, so it ends
    // with 64000 and 22050 from the entry and keeps its own 2 channels.
    asfw::WaveFormat lacking;  // no rate, no bytes per second: the entry fills them
    lacking.samples_per_sec = 0;
    lacking.avg_bytes_per_sec = 0;
    // The opposite case: the rates are present and must win over the 32 kbps and 11 kHz of the
    // second entry, while the missing channel count is filled from stereo. That description names
    // no pass or mode, so the mode stays null.
    asfw::WaveFormat complete;
    complete.channels = 0;  // only the channels are missing
    Result r({asfw::audio_stream({1}, lacking), asfw::audio_stream({2}, complete),
              asfw::codec_list({entry(2, "first", "64 kbps, 22 kHz, mono 1-pass VBR"),
                                entry(2, "second", "32 kbps, 11 kHz, stereo")})});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(describe(r.record),
              (Lines{"audio 1 entry=\"first\" mode=\"vbr\" bitrate=64000 samplerate=22050 channels=2",
                     "audio 2 entry=\"second\" mode=none bitrate=128000 samplerate=44100 channels=2"}));
    EXPECT_EQ(r.record->audio_streams->bits_per_sample, 16u);
}

// The exported add operations, on hand-made records.
TEST_F(StreamTest, AddedVideoStreamsCopyTheirTextsAndPairByIndex) {
    char video_name[] = "Windows Media Video 9", audio_name[] = "Windows Media Audio 9", mode[] = "vbr";
    // The entries are filled by field position, so a change to the order of fields in asf_codec
    // silently changes what these values mean. This entry comes first because the video entry
    // below links to it, which puts video at index 0 and audio at index 1.
    asf_codec audio_entry{2, audio_name, nullptr, mode, 64000, 22050, 1, nullptr};
    asf_codec video_entry{1, video_name, nullptr, mode, 0, 0, 0, &audio_entry};
    char fourcc[] = "WMV3", codec_name[] = "Windows Media Video V9";
    asf_stream s{};
    s.number = 2;
    s.type = 1;
    s.encrypted = 1;
    s.fourcc = fourcc;
    s.codec_name = codec_name;
    s.bitrate = 0;
    s.width = 320;
    s.height = 240;
    s.bit_count = 24;
    s.framerate = 25;
    asf_videostream *list = nullptr;
    // The same working record is added three times and only the position changes, so every
    // difference between the results comes from the pairing: index 0 is a video entry, index 1 has
    // the wrong type and index 7 lies past the end of the list.
    for (uint32_t position : {0u, 1u, 7u}) asf_add_video_stream(&list, &s, &video_entry, position);
    std::vector<const asf_videostream *> got;
    for (const asf_videostream *v = list; v; v = v->next) got.push_back(v);
    ASSERT_EQ(got.size(), 3u);
    for (const asf_videostream *v : got) {
        EXPECT_EQ(v->number, 2u);
        EXPECT_EQ(v->encrypted, 1);
        EXPECT_EQ(v->width, 320u);
        EXPECT_EQ(v->height, 240u);
        EXPECT_EQ(v->bit_count, 24u);
        EXPECT_EQ(v->framerate, 25u);
        EXPECT_EQ(v->bitrate, 0u);
        ASSERT_NE(v->fourcc, nullptr);
        EXPECT_STREQ(v->fourcc, "WMV3");
        // The pointer must differ while the text is equal. The public record owns a copy, which
        // lets the working list and the public list be released independently.
        EXPECT_NE(v->fourcc, fourcc);
        EXPECT_STREQ(v->codec_name, "Windows Media Video V9");
    }
    ASSERT_NE(got[0]->codec_entry_name, nullptr);
    EXPECT_STREQ(got[0]->codec_entry_name, "Windows Media Video 9");
    EXPECT_NE(got[0]->codec_entry_name, video_name);
    EXPECT_STREQ(got[0]->bitrate_mode, "vbr");
    EXPECT_EQ(got[1]->codec_entry_name, nullptr) << "index 1 holds an audio entry";
    EXPECT_EQ(got[1]->bitrate_mode, nullptr);
    EXPECT_EQ(got[2]->codec_entry_name, nullptr) << "no entry at index 7";
    // The first stream needs five allocations: the record, its fourcc and codec name, and the two
    // texts of its entry. The unpaired streams stop after the first three, which shows that
    // nothing is allocated for an absent entry.
    EXPECT_EQ(testhost::allocations(), (std::vector<Site>{{kTag, 67},
                                                          {kTag, 76},
                                                          {kTag, 83},
                                                          {kTag, 88},
                                                          {kTag, 92},
                                                          {kTag, 67},
                                                          {kTag, 76},
                                                          {kTag, 83},
                                                          {kTag, 67},
                                                          {kTag, 76},
                                                          {kTag, 83}}));
    asf_free_videostream_list(list);
    // Releases follow list order, and within a stream the record itself goes last, since its text
    // pointers are read from it first. Null texts leave no release behind, so the unpaired streams
    // show three instead of five.
    EXPECT_EQ(testhost::releases(), (std::vector<Site>{{kTag, 38},
                                                       {kTag, 39},
                                                       {kTag, 40},
                                                       {kTag, 41},
                                                       {kTag, 42},
                                                       {kTag, 38},
                                                       {kTag, 39},
                                                       {kTag, 42},
                                                       {kTag, 38},
                                                       {kTag, 39},
                                                       {kTag, 42}}));
}

TEST_F(StreamTest, AddedAudioStreamsTakeTheEntryValuesOnlyWhereTheirsAre0) {
    char name[] = "Windows Media Audio 9", mode[] = "cbr", codec_name[] = "Windows Media Audio V2 V7 V8 V9";
    asf_codec audio_entry{2, name, nullptr, mode, 64000, 22050, 1, nullptr};
    // Bit rate and sample rate stay 0 here and are taken from the entry as 64000 and 22050. The 2
    // channels are set and must survive the entry's 1.
    asf_stream lacking{};
    lacking.number = 1;
    lacking.type = 2;
    lacking.format_tag = 0x0161;
    lacking.codec_name = codec_name;
    lacking.channels = 2;
    lacking.bits_per_sample = 16;
    // Copied before the fields below change, so both records share the format tag and bits per
    // sample. This one has its rates but no channels, and no codec name, which must come out as
    // null.
    asf_stream unnamed = lacking;
    unnamed.codec_name = nullptr;
    unnamed.bitrate = 96000;
    unnamed.samplerate = 44100;
    unnamed.channels = 0;
    asf_audiostream *list = nullptr;
    asf_add_audio_stream(&list, &lacking, &audio_entry, 0);
    asf_add_audio_stream(&list, &unnamed, &audio_entry, 0);
    // Without a codec list nothing can fill the gap, so the channel count stays 0 and both entry
    // texts stay null.
    asf_add_audio_stream(&list, &unnamed, nullptr, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    ASSERT_NE(list->next->next, nullptr);
    const asf_audiostream &a = *list, &b = *list->next, &c = *list->next->next;
    EXPECT_EQ(a.format_tag, 0x0161u);
    EXPECT_STREQ(a.codec_name, "Windows Media Audio V2 V7 V8 V9");
    EXPECT_STREQ(a.codec_entry_name, "Windows Media Audio 9");
    EXPECT_STREQ(a.bitrate_mode, "cbr");
    EXPECT_EQ(a.bitrate, 64000u);
    EXPECT_EQ(a.samplerate, 22050u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.bits_per_sample, 16u);
    EXPECT_EQ(b.codec_name, nullptr);
    EXPECT_EQ(b.bitrate, 96000u);
    EXPECT_EQ(b.samplerate, 44100u);
    EXPECT_EQ(b.channels, 1u);
    EXPECT_EQ(c.codec_entry_name, nullptr);
    EXPECT_EQ(c.channels, 0u);
    EXPECT_EQ(c.bitrate_mode, nullptr);
    // The three groups shrink with what each stream has: the record with codec name, entry name
    // and mode; the same without the codec name; and the bare record. The releases below shrink in
    // the same way.
    EXPECT_EQ(
        testhost::allocations(),
        (std::vector<Site>{
            {kTag, 106}, {kTag, 121}, {kTag, 125}, {kTag, 133}, {kTag, 106}, {kTag, 125}, {kTag, 133}, {kTag, 106}}));
    asf_free_audiostream_list(list);
    EXPECT_EQ(testhost::releases(),
              (std::vector<Site>{
                  {kTag, 54}, {kTag, 55}, {kTag, 56}, {kTag, 57}, {kTag, 55}, {kTag, 56}, {kTag, 57}, {kTag, 57}}));
}

TEST_F(StreamTest, PublicRecordThatCannotBeAllocatedIsMissing) {
    asf_stream s{};
    s.number = 1;
    asf_videostream *videos = nullptr;
    // The count starts at the next allocation, so 1 makes the very next one fail. It is armed
    // again before the audio call, which needs a failure of its own.
    testhost::fail_allocation(1);
    asf_add_video_stream(&videos, &s, nullptr, 0);
    EXPECT_EQ(videos, nullptr);
    asf_audiostream *audios = nullptr;
    testhost::fail_allocation(1);
    asf_add_audio_stream(&audios, &s, nullptr, 0);
    EXPECT_EQ(audios, nullptr);
    EXPECT_EQ(messages(), (Lines{error("asf_add_video_stream", 69, "calloc failed"),
                                 error("asf_add_audio_stream", 108, "calloc failed")}));
}

// ---- stream properties --------------------------------------------------------------------

TEST_F(StreamTest, AudioFormatFillsTheWorkingRecord) {
    asfw::WaveFormat w;  // 0x0161, 2 channels, 44100 Hz, 16000 bytes/s, 16 bits
    // Ten bytes behind the fixed part of the format, which the parser has no field for. It must
    // still move past them, so that the walk finds the next object at the right offset.
    w.extra = Bytes(10, 0x55);
    const Bytes object = asfw::audio_stream({1}, w);
    Streams s;
    const Outcome r = properties(object, s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, static_cast<long>(object.size() - 24)) << "the rest of the format is skipped";
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(s.records().size(), 1u);
    const asf_stream &a = *s.head;
    EXPECT_EQ(a.number, 1u);
    EXPECT_EQ(a.type, 2u);
    EXPECT_EQ(a.encrypted, 0);
    EXPECT_EQ(a.format_tag, 0x0161);
    EXPECT_STREQ(a.codec_name, "Windows Media Audio V2 V7 V8 V9");
    EXPECT_EQ(a.bitrate, 128000u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.samplerate, 44100u);
    EXPECT_EQ(a.bits_per_sample, 16u);
    EXPECT_EQ(a.fourcc, nullptr);
    // The complete list for an audio stream: the working record and then the text of its codec
    // name.
    EXPECT_EQ(testhost::allocations(), (std::vector<Site>{{kTag, 170}, {kTag, 233}}));
}

TEST_F(StreamTest, AudioFormatTagIsNamedByTheBuiltInTable) {
    // An unknown tag is a warning and not a failure: the parse returns 0 and the name stays null.
    // Tag 0 does have a table entry and so gives no warning. The message shows the tag in decimal,
    // so 0xFFFD reads 65533.
    const struct {
        uint16_t tag;
        const char *name;
        Lines lines;
    } cases[] = {
        {0x0000, "Microsoft Unknown Wave Format", {}},
        {0x0009, nullptr, {warn("asf_get_audiocodecname_by_cc", 556, "audio codec not found by codecid: 9")}},
        {0xFFFD, nullptr, {warn("asf_get_audiocodecname_by_cc", 556, "audio codec not found by codecid: 65533")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        testhost::reset();
        asfw::WaveFormat w;
        w.format_tag = c.tag;
        Streams s;
        ASSERT_EQ(properties(asfw::audio_stream({3}, w), s).rc, 0);
        ASSERT_NE(s.head, nullptr);
        EXPECT_EQ(s.head->format_tag, c.tag);
        EXPECT_EQ(text(s.head->codec_name), text(c.name));
        EXPECT_EQ(messages(), c.lines);
    }
}

// The bitrate object may come before the stream properties. The audio format must then complete
// the record already there: type and sample rate are filled in, but 64000 stays instead of the
// 128000 that the format would give.
TEST_F(StreamTest, BitrateSeenFirstIsKeptByTheAudioFormat) {
    Streams s;
    ASSERT_EQ(bitrates(asfw::stream_bitrate_properties({{1, 64000}}), s).rc, 0);
    ASSERT_EQ(s.records().size(), 1u);
    EXPECT_EQ(s.head->type, 0u);
    EXPECT_EQ(s.head->bitrate, 64000u);
    ASSERT_EQ(properties(asfw::audio_stream({1}, {}), s).rc, 0);
    ASSERT_EQ(s.records().size(), 1u);
    EXPECT_EQ(s.head->type, 2u);
    EXPECT_EQ(s.head->bitrate, 64000u);
    EXPECT_EQ(s.head->samplerate, 44100u);
}

TEST_F(StreamTest, VideoFormatFillsTheWorkingRecord) {
    asfw::BitmapFormat b;  // WMV3 320x240, 24 bits per pixel
    b.codec_data = Bytes(5, 0x11);
    // 45 is the 40 bytes of the fixed header plus the 5 codec bytes. With a matching size the
    // extra bytes are skipped without a warning, which the empty message list below depends on.
    b.bi_size = 45;
    const Bytes object = asfw::video_stream({2, true}, b);
    Streams s;
    const Outcome r = properties(object, s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, static_cast<long>(object.size() - 24));
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(s.records().size(), 1u);
    const asf_stream &v = *s.head;
    EXPECT_EQ(v.number, 2u);
    EXPECT_EQ(v.type, 1u);
    EXPECT_EQ(v.encrypted, 1);
    EXPECT_STREQ(v.fourcc, "WMV3");
    EXPECT_STREQ(v.codec_name, "Windows Media Video V9");
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(v.height, 240u);
    EXPECT_EQ(v.bit_count, 24u);
    EXPECT_EQ(v.bitrate, 0u);
    EXPECT_EQ(v.format_tag, 0);
    EXPECT_EQ(count(testhost::allocations(), {kTag, 349}), 1u);
    EXPECT_EQ(count(testhost::allocations(), {kTag, 353}), 1u);
    EXPECT_EQ(count(testhost::releases(), {kTag, 390}), 1u) << "the width text";
    EXPECT_EQ(count(testhost::releases(), {kTag, 391}), 1u) << "the height text";
}

TEST_F(StreamTest, CompressionIdBecomesTheFourccUpToItsFirstZeroByte) {
    // The fourcc keeps the case it has in the file, while the name lookup ignores case, so wmv3
    // and WMV3 get the same codec name. The ids with zero bytes are built with an explicit length,
    // because a plain literal would end at its first zero. Four zero bytes give an empty fourcc,
    // not a null one.
    const struct {
        const char *name;
        std::string id;
        const char *fourcc;
        const char *codec_name;
        Lines lines;
    } cases[] = {
        {"capitals", "WMV3", "WMV3", "Windows Media Video V9", {}},
        {"small letters", "wmv3", "wmv3", "Windows Media Video V9", {}},
        {"zero byte inside", std::string("AB\0C", 4), "AB", nullptr, {fourcc_not_found("AB")}},
        {"all zero", std::string(4, '\0'), "", nullptr, {fourcc_not_found("")}},
        {"four bytes not in the table", "MSS2", "MSS2", nullptr, {fourcc_not_found("MSS2")}},
        {"two blanks belong to the key", "Y8  ", "Y8  ", "Grayscale video", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        asfw::BitmapFormat b;
        b.fourcc = c.id;
        Streams s;
        ASSERT_EQ(properties(asfw::video_stream({1}, b), s).rc, 0);
        ASSERT_NE(s.head, nullptr);
        EXPECT_EQ(text(s.head->fourcc), text(c.fourcc));
        EXPECT_EQ(text(s.head->codec_name), text(c.codec_name));
        EXPECT_EQ(messages(), c.lines);
    }
}

TEST_F(StreamTest, EncodedImageSizeStandsInForAZeroImageSize) {
    // Each dimension is replaced on its own and only when it is 0. An image size of 320x0 with an
    // encoded size of 640x480 becomes 320x480, a mix of both. If both sources are 0, the result
    // stays 0.
    const struct {
        uint32_t width, height, encoded_width, encoded_height;
        uint32_t want_width, want_height;
    } cases[] = {
        {0, 0, 640, 480, 640, 480}, {320, 0, 640, 480, 320, 480},   {0, 240, 640, 0, 640, 240},
        {0, 0, 0, 0, 0, 0},         {176, 144, 640, 480, 176, 144},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        asfw::BitmapFormat b;
        b.width = c.width;
        b.height = c.height;
        b.encoded_width = c.encoded_width;
        b.encoded_height = c.encoded_height;
        Streams s;
        ASSERT_EQ(properties(asfw::video_stream({1}, b), s).rc, 0);
        ASSERT_NE(s.head, nullptr);
        EXPECT_EQ(s.head->width, c.want_width);
        EXPECT_EQ(s.head->height, c.want_height);
    }
}

// The header's own size says how much of the format data is its rest; it
// counts as 40 when smaller and ends with the format data when larger.
TEST_F(StreamTest, BitmapHeaderSizeDecidesWhatIsSkippedSilently) {
    // The format data is 40 bytes plus the codec data. A size of 44 with 10 codec bytes accounts
    // for 4 of them, and the other 6 are warned about. A size of 39 is raised to 40, so all 6
    // bytes remain. A size of 0xFFFFFFFF with 3 bytes is cut to 43, so no arithmetic on the stated
    // size may wrap around.
    const struct {
        uint32_t bi_size;
        size_t codec_data;
        Lines lines;
    } cases[] = {
        {40, 0, {}},
        {50, 10, {}},
        {44, 10, {warn(kVideoMedia, 373, "remaining bytes in video media: 6")}},
        {40, 7, {warn(kVideoMedia, 373, "remaining bytes in video media: 7")}},
        {0, 6, {warn(kVideoMedia, 373, "remaining bytes in video media: 6")}},
        {39, 6, {warn(kVideoMedia, 373, "remaining bytes in video media: 6")}},
        {1000, 10, {}},
        {0xFFFFFFFF, 3, {}},
        {1000, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bi_size) + " with " + std::to_string(c.codec_data));
        testhost::reset();
        asfw::BitmapFormat b;
        b.bi_size = c.bi_size;
        b.codec_data = Bytes(c.codec_data, 0x22);
        const Bytes object = asfw::video_stream({1}, b);
        Streams s;
        const Outcome r = properties(object, s);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.consumed, static_cast<long>(object.size() - 24));
        EXPECT_EQ(messages(), c.lines);
        ASSERT_NE(s.head, nullptr);
        EXPECT_STREQ(s.head->fourcc, "WMV3");
    }
}

TEST_F(StreamTest, OtherMediaTypesMakeNoRecordAndAreSkipped) {
    // The remainder of 24 in the warning is the 20 bytes of type data plus these 4 bytes of error
    // correction data. No working record is made, although the stream number 4 is valid.
    asfw::StreamProps props{4};
    props.error_correction = Bytes(4, 0x33);
    const Bytes object = asfw::other_stream(props, asfw::ids::command_media, Bytes(20, 0x44));
    Streams s;
    const Outcome r = properties(object, s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, static_cast<long>(object.size() - 24));
    EXPECT_EQ(s.head, nullptr);
    EXPECT_EQ(messages(), Lines{warn(kProperties, 484, "remaining bytes in stream properties: 24")});
}

TEST_F(StreamTest, EncryptedBitMarksTheStreamAndTheFile) {
    // One encrypted stream is enough to mark the whole file, while the audio stream beside it
    // keeps its own flag at 0.
    Result r({asfw::audio_stream({1}, {}), asfw::video_stream({2, true}, {})});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.record->fileinfo->encrypted, 1);
    ASSERT_NE(r.record->audio_streams, nullptr);
    ASSERT_NE(r.record->video_streams, nullptr);
    EXPECT_EQ(r.record->audio_streams->encrypted, 0);
    EXPECT_EQ(r.record->video_streams->encrypted, 1);
    EXPECT_EQ(r.record->video_streams->number, 2u) << "bit 15 is not part of the number";

    Result clear({asfw::audio_stream({1}, {})});
    ASSERT_EQ(clear.status, 0);
    EXPECT_EQ(clear.record->fileinfo->encrypted, 0);
}

struct FailureCase {
    const char *name;
    // Handed to the parser as it stands, so it must not include the 24-byte object header.
    Bytes payload;
    int code;
    Lines lines;
};

// Type data of a video stream up to and with its Format Data Size field.
Bytes video_prefix(size_t n) {
    // Two 4-byte sizes, one reserved byte and a 2-byte length make 11 bytes. Cutting at 8 loses
    // the reserved byte, at 9 the whole length, and at 10 half of it.
    asfw::Buf b;
    b.u32(320).u32(240).u8(2).u16(40);
    return prefix(b, n);
}

// The cuts follow the payload layout: 16 bytes of stream type, 32 bytes of error correction type,
// offset and lengths, 2 bytes of flags, then 4 reserved bytes. A shortage anywhere after the
// stream type is reported under Stream Flags. The number is the low seven bits of the flags, so
// 0x8000 and 0x0080 both mean 0, and that error takes precedence over cut reserved bytes.
TEST_F(StreamTest, StreamPropertiesFailuresAndTheirMessages) {
    const Bytes audio = payload(asfw::audio_stream({1}, {}));
    // Builds the chain of messages from the inner parser outwards. When the video format fails
    // early, the outer parser still skips what is left and warns about it before its closing
    // error; before_last puts that warning in its place.
    const auto video_failed = [](int line, const std::string &message, int code, const Lines &before_last = {}) {
        const std::string c = "(" + std::to_string(code) + ")";
        Lines lines{error(kVideoMedia, line, message + " failed " + c),
                    error(kVideoMedia, 389, "parsing video media failed " + c),
                    error(kProperties, 475, "asf_parse_video_media failed " + c)};
        lines.insert(lines.end(), before_last.begin(), before_last.end());
        lines.push_back(error(kProperties, 490, "parsing stream properties failed " + c));
        return lines;
    };
    // The announced size and the bytes present must both be 39. Otherwise the size comparison
    // would fail first with -329, and the check for a header shorter than 40 bytes would not be
    // reached.
    asfw::BitmapFormat short_header;
    short_header.format_data_size = 39;
    Bytes cut_header = payload(asfw::video_stream({1}, short_header));
    cut_header.pop_back();  // format data of 39 bytes, as announced
    const FailureCase cases[] = {
        {"stream type cut",
         prefix(audio, 10),
         -192,
         {error(kProperties, 407, "reading Stream Type failed (-192)"),
          error(kProperties, 490, "parsing stream properties failed (-192)")}},
        {"error correction fields cut",
         prefix(audio, 16 + 31),
         -192,
         {error(kProperties, 423, "reading Stream Flags failed (-192)"),
          error(kProperties, 490, "parsing stream properties failed (-192)")}},
        {"flags cut",
         prefix(audio, 16 + 32 + 1),
         -192,
         {error(kProperties, 423, "reading Stream Flags failed (-192)"),
          error(kProperties, 490, "parsing stream properties failed (-192)")}},
        {"reserved bytes cut",
         prefix(audio, 16 + 32 + 2 + 3),
         -192,
         {error(kProperties, 423, "reading Stream Flags failed (-192)"),
          error(kProperties, 490, "parsing stream properties failed (-192)")}},
        {"stream number 0",
         asfw::stream_payload(asfw::ids::audio_media, 0x0000, Bytes(18, 0)),
         -431,
         {error(kProperties, 430, "found invalid stream_numnber: 0"),
          error(kProperties, 490, "parsing stream properties failed (-431)")}},
        {"stream number 0 with the encrypted bit",
         asfw::stream_payload(asfw::ids::video_media, 0x8000, Bytes(51, 0)),
         -431,
         {error(kProperties, 430, "found invalid stream_numnber: 0"),
          error(kProperties, 490, "parsing stream properties failed (-431)")}},
        {"stream number 0 in an object cut in its reserved bytes",
         prefix(asfw::stream_payload(asfw::ids::audio_media, 0x0080, {}), 16 + 32 + 2 + 1),
         -431,
         {error(kProperties, 430, "found invalid stream_numnber: 0"),
          error(kProperties, 490, "parsing stream properties failed (-431)")}},
        {"video without its reserved byte", asfw::stream_payload(asfw::ids::video_media, 1, video_prefix(8)), -192,
         video_failed(320, "reading Format Data Size", -192)},
        {"video without its format data size", asfw::stream_payload(asfw::ids::video_media, 1, video_prefix(9)), -192,
         video_failed(320, "reading Format Data Size", -192)},
        {"video with half a format data size", asfw::stream_payload(asfw::ids::video_media, 1, video_prefix(10)), -192,
         video_failed(320, "reading Format Data Size", -192,
                      {warn(kProperties, 484, "remaining bytes in stream properties: 1")})},
        {"bitmap header shorter than 40 bytes", cut_header, -192,
         video_failed(334, "reading Format Data", -192,
                      {warn(kProperties, 484, "remaining bytes in stream properties: 39")})},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Streams s;
        EXPECT_EQ(run(asf_parse_stream_properties, c.payload, s).rc, c.code);
        EXPECT_EQ(messages(), c.lines);
        // The number is rejected before any record is looked up or created, so the list must still
        // be empty.
        if (c.code == -431) EXPECT_EQ(s.head, nullptr);
    }
}

TEST_F(StreamTest, VideoFormatSizeThatDisagreesFailsAfterSkippingTheObject) {
    // The object really holds 40 bytes of format data, so announcing 39 is enough to make the
    // comparison fail.
    asfw::BitmapFormat one_less;
    one_less.format_data_size = 39;
    asfw::StreamProps with_error_correction{1};
    // These 8 bytes lie behind the format data inside the same object. The comparison uses all
    // bytes left in the object, 40 + 8 = 48, so correct video data is refused too when error
    // correction data follows it.
    with_error_correction.error_correction = Bytes(8, 0x66);
    const struct {
        const char *name;
        Bytes object;
        std::string sizes;
    } cases[] = {
        {"format data size one less than the bytes left", asfw::video_stream({1}, one_less),
         "full_size (40) != format_data_size (39)"},
        {"error correction data after the format", asfw::video_stream(with_error_correction, {}),
         "full_size (48) != format_data_size (40)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Streams s;
        const Outcome r = properties(c.object, s);
        EXPECT_EQ(r.rc, -329);
        // Even though the parser fails, it has moved to the end of the object, and no warning
        // about remaining bytes is given.
        EXPECT_EQ(r.consumed, static_cast<long>(c.object.size() - 24));
        EXPECT_EQ(messages(), (Lines{error(kVideoMedia, 326, "parsing video media failed: " + c.sizes),
                                     error(kVideoMedia, 389, "parsing video media failed (-329)"),
                                     error(kProperties, 475, "asf_parse_video_media failed (-329)"),
                                     error(kProperties, 490, "parsing stream properties failed (-329)")}));
        ASSERT_NE(s.head, nullptr) << "the record keeps what was stored";
        EXPECT_EQ(s.head->type, 1u);
        EXPECT_EQ(s.head->fourcc, nullptr);
    }
    // In a whole file this error is fatal: the call returns 10 and no record, even though a
    // complete audio stream follows. An audio format that is too small is treated more mildly, as
    // the next test shows.
    Result r({asfw::video_stream({1}, one_less), asfw::audio_stream({2}, {})});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.record, nullptr);
}

TEST_F(StreamTest, AudioFormatTooSmallEndsTheFormatButNotTheObject) {
    // The audio format needs 18 bytes and gets 10. The flags 0x8001 give number 1 with the
    // encrypted bit. The inner parser reports -215, but the outer one does not pass it on: it
    // skips the 10 bytes and returns 0, leaving a record with type and flag but no format values.
    const Bytes object = asfw::object(asfw::ids::stream_properties,
                                      asfw::stream_payload(asfw::ids::audio_media, 0x8001, Bytes(10, 0x77)));
    {
        Streams s;
        const Outcome r = properties(object, s);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.consumed, static_cast<long>(object.size() - 24));
        EXPECT_EQ(messages(), (Lines{error(kAudioMedia, 214, "parsing audio media failed: object size too small: 10"),
                                     error(kAudioMedia, 257, "parsing audio media failed (-215)"),
                                     warn(kProperties, 484, "remaining bytes in stream properties: 10")}));
        ASSERT_EQ(s.records().size(), 1u);
        const asf_stream &a = *s.head;
        EXPECT_EQ(a.type, 2u);
        EXPECT_EQ(a.encrypted, 1);
        EXPECT_EQ(a.format_tag, 0);
        EXPECT_EQ(a.channels, 0u);
        EXPECT_EQ(a.samplerate, 0u);
        EXPECT_EQ(a.bitrate, 0u);
        EXPECT_EQ(a.codec_name, nullptr);
    }

    // In a file the walk goes on and the stream is reported without values.
    testhost::reset();
    Result file({object, asfw::audio_stream({2}, {})});
    ASSERT_EQ(file.status, 0);
    EXPECT_EQ(describe(file.record),
              (Lines{"audio 1 entry=none mode=none bitrate=0 samplerate=0 channels=0",
                     "audio 2 entry=none mode=none bitrate=128000 samplerate=44100 channels=2"}));
}

TEST_F(StreamTest, WorkingRecordThatCannotBeAllocatedFailsTheObject) {
    const struct {
        const char *name;
        Bytes object;
        int line, code;
        // Bytes of type data in the object, 18 for audio and 51 for video. Without a record none
        // of them are read, so the warning gives the full number.
        size_t type_data;
    } cases[] = {
        {"audio", asfw::audio_stream({1}, {}), 453, -454, 18},
        {"video", asfw::video_stream({1}, {}), 468, -469, 51},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        // The working record is the first thing these parsers allocate, so failing allocation 1
        // hits it. The two branches return different codes, which tells them apart.
        testhost::fail_allocation(1);
        Streams s;
        const Outcome r = properties(c.object, s);
        EXPECT_EQ(r.rc, c.code);
        EXPECT_EQ(r.consumed, static_cast<long>(c.object.size() - 24));
        EXPECT_EQ(s.head, nullptr);
        EXPECT_EQ(
            messages(),
            (Lines{error(kGetStream, 172, "calloc failed"),
                   error(kProperties, c.line, "asf_get_stream_by_number failed"),
                   warn(kProperties, 484, "remaining bytes in stream properties: " + std::to_string(c.type_data)),
                   error(kProperties, 490, "parsing stream properties failed (" + std::to_string(c.code) + ")")}));
    }
}

TEST_F(StreamTest, SecondStreamPropertiesObjectReplacesTheTexts) {
    Streams s;
    asfw::WaveFormat wma1;
    wma1.format_tag = 0x0160;
    // This would give 4000 * 8 = 32000, but the first object already set 128000, and a rate that
    // is not 0 is kept. The channel count and the codec name have no such rule and are
    // overwritten.
    wma1.avg_bytes_per_sec = 4000;
    wma1.channels = 1;
    ASSERT_EQ(properties(asfw::audio_stream({1}, {}), s).rc, 0);
    ASSERT_EQ(properties(asfw::audio_stream({1}, wma1), s).rc, 0);
    asfw::BitmapFormat wmv2;
    wmv2.fourcc = "WMV2";
    ASSERT_EQ(properties(asfw::video_stream({2}, {}), s).rc, 0);
    ASSERT_EQ(properties(asfw::video_stream({2}, wmv2), s).rc, 0);
    ASSERT_EQ(s.numbers(), (std::vector<uint32_t>{1, 2}));
    const asf_stream &a = *s.find(1), &v = *s.find(2);
    EXPECT_STREQ(a.codec_name, "Windows Media Audio V1");
    EXPECT_EQ(a.channels, 1u);
    EXPECT_EQ(a.bitrate, 128000u) << "the first bit rate stays";
    EXPECT_STREQ(v.fourcc, "WMV2");
    EXPECT_STREQ(v.codec_name, "Windows Media Video V8");
    // The old texts must be released before new ones are stored, or they would leak. 232 is the
    // replaced audio codec name, while 347 and 348 are the replaced video texts. The pair 390 and
    // 391 appears once for each video object.
    EXPECT_EQ(
        testhost::releases(),
        (std::vector<Site>{{kTag, 232}, {kTag, 390}, {kTag, 391}, {kTag, 347}, {kTag, 348}, {kTag, 390}, {kTag, 391}}));
}

// ---- stream bitrate properties ---------------------------------------------------------------

TEST_F(StreamTest, BitrateRecordsNameStreamsByTheirLowSevenBits) {
    Streams s;
    const Outcome r = bitrates(
        asfw::stream_bitrate_properties({{0x8002, 1000}, {3, 0}, {3, 5000}, {0x0003, 7000}, {0x0080, 900}, {9, 0}}), s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(s.numbers(), (std::vector<uint32_t>{2, 3, 0}));
    EXPECT_EQ(s.find(2)->bitrate, 1000u);
    EXPECT_EQ(s.find(3)->bitrate, 5000u);
    EXPECT_EQ(s.find(0)->bitrate, 900u) << "number 0 is not checked here";
}

TEST_F(StreamTest, BitrateObjectFailuresAndTheirMessages) {
    // The payload is a 2-byte count and then 6 bytes per record, 2 of flags and 4 of bit rate. 14
    // bytes hold the count and two records. 19 bytes also hold the flags of the third and 3 of its
    // 4 rate bytes, so the parser stops at 16, behind the last field it could read.
    const Bytes three = payload(asfw::stream_bitrate_properties({{1, 100}, {2, 200}, {3, 300}}));
    const std::string too_small = "parsing stream bitrate properties failed: object size too small: ";
    const struct {
        const char *name;
        Bytes payload;
        int code;
        Lines lines;
        // Records read before the failure stay in the list; the caller still has to release them.
        size_t records;
        long consumed;
    } cases[] = {
        {"payload of 1 byte",
         Bytes{3},
         -505,
         {error(kBitrate, 504, too_small + "1"),
          error(kBitrate, 556, "parsing stream bitrate properties failed (-505)")},
         0,
         0},
        {"empty payload",
         Bytes{},
         -505,
         {error(kBitrate, 504, too_small + "0"),
          error(kBitrate, 556, "parsing stream bitrate properties failed (-505)")},
         0,
         0},
        {"count 3 with room for 2",
         prefix(three, 2 + 12),
         -192,
         {error(kBitrate, 526, "reading Stream Flags failed (-192)"),
          error(kBitrate, 556, "parsing stream bitrate properties failed (-192)")},
         2,
         14},
        {"third bit rate cut",
         prefix(three, 2 + 12 + 5),
         -192,
         {error(kBitrate, 533, "reading Stream Bitrate failed (-192)"),
          error(kBitrate, 556, "parsing stream bitrate properties failed (-192)")},
         2,
         16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Streams s;
        const Outcome r = run(asf_parse_stream_bitrate_properties, c.payload, s);
        EXPECT_EQ(r.rc, c.code);
        EXPECT_EQ(r.consumed, c.consumed) << "nothing is skipped after a failure";
        EXPECT_EQ(messages(), c.lines);
        EXPECT_EQ(s.records().size(), c.records);
    }
}

TEST_F(StreamTest, BytesAfterTheBitrateRecordsAreWarnedAboutAndSkipped) {
    // The 3 bytes are added to the payload, so they count towards the object's size. They are part
    // of this object and must be passed over before the next one begins.
    const Bytes bytes = asfw::concat({payload(asfw::stream_bitrate_properties({{1, 100}})), Bytes(3, 0x99)});
    Streams s;
    const Outcome r = run(asf_parse_stream_bitrate_properties, bytes, s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, static_cast<long>(bytes.size()));
    EXPECT_EQ(messages(), Lines{warn(kBitrate, 550, "remaining bytes in stream bitrate properties: 3")});
    EXPECT_EQ(s.numbers(), std::vector<uint32_t>{1});
}

TEST_F(StreamTest, BitrateRecordWhoseStreamCannotBeCreatedIsPassedOver) {
    // Only stream 1 is lost: the parser warns, goes on with the next record and still returns 0.
    // The stream properties and extended stream properties parsers fail in the same situation.
    testhost::fail_allocation(1);
    Streams s;
    const Outcome r = bitrates(asfw::stream_bitrate_properties({{1, 100}, {2, 200}}), s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(messages(),
              (Lines{error(kGetStream, 172, "calloc failed"), warn(kBitrate, 544, "asf_get_stream_by_number failed")}));
    EXPECT_EQ(s.numbers(), std::vector<uint32_t>{2});
}

// ---- extended stream properties -----------------------------------------------------------

TEST_F(StreamTest, AverageTimePerFrameBecomesAWholeFrameRate) {
    // The time is in units of 100 nanoseconds, so the rate is 10000000 divided by it, with the
    // fraction dropped. 333667 gives 29.97 and becomes 29. 416667 lands just below 24 and becomes
    // 23, while 416666 lands just above and stays 24. Two seconds per frame gives 0.
    const struct {
        uint64_t time_per_frame;
        uint32_t framerate;
    } cases[] = {
        {333667, 29}, {400000, 25}, {416667, 23}, {416666, 24}, {20000000, 0}, {1000000, 10}, {1, 10000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time_per_frame);
        Streams s;
        ASSERT_EQ(extended(asfw::extended_stream_properties(esp(1, 0, c.time_per_frame)), s).rc, 0);
        ASSERT_NE(s.head, nullptr);
        EXPECT_EQ(s.head->framerate, c.framerate);
    }
    Streams s;
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(1, 0, 400000)), s).rc, 0);
    // A time of 0 must be handled before the division, and it counts as not stated, so the earlier
    // 25 remains.
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(1, 0, 0)), s).rc, 0);
    EXPECT_EQ(s.head->framerate, 25u) << "0 leaves the frame rate as it was";
}

// This object assigns its rate unconditionally, unlike the other two sources, which only fill a
// rate of 0. The result therefore depends on object order: 64000 is overwritten with 0, the audio
// format sees 0 as unset and stores 128000, and a later object replaces that with 32000.
TEST_F(StreamTest, DataBitrateReplacesAnyBitrateEvenWith0) {
    Streams s;
    ASSERT_EQ(bitrates(asfw::stream_bitrate_properties({{1, 64000}}), s).rc, 0);
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(1, 0)), s).rc, 0);
    EXPECT_EQ(s.head->bitrate, 0u);
    ASSERT_EQ(properties(asfw::audio_stream({1}, {}), s).rc, 0);
    EXPECT_EQ(s.head->bitrate, 128000u) << "the audio format fills it again";
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(1, 32000)), s).rc, 0);
    EXPECT_EQ(s.head->bitrate, 32000u);
    EXPECT_EQ(s.records().size(), 1u);
    EXPECT_TRUE(messages().empty());
}

// No mask is applied here, in contrast to the bitrate records and the stream flags. 0x8005 and 5
// share their low seven bits but must remain two streams, each with its own rate.
TEST_F(StreamTest, ExtendedPropertiesUseAllSixteenBitsOfTheNumber) {
    Streams s;
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(0x1234, 500)), s).rc, 0);
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(0x8005, 600)), s).rc, 0);
    ASSERT_EQ(extended(asfw::extended_stream_properties(esp(5, 700)), s).rc, 0);
    EXPECT_EQ(s.numbers(), (std::vector<uint32_t>{0x1234, 0x8005, 5}));
    for (const asf_stream *r : s.records()) EXPECT_EQ(r->type, 0u);
    EXPECT_EQ(s.find(0x8005)->bitrate, 600u);
    EXPECT_EQ(s.find(5)->bitrate, 700u);
}

// The object may carry further data behind the time per frame. The parser moves over it to the end
// of the object and, unlike the bitrate parser, gives no warning.
TEST_F(StreamTest, BytesAfterTheTimePerFrameAreSkippedSilently) {
    for (size_t trailing : {0u, 1u, 100u}) {
        SCOPED_TRACE(trailing);
        testhost::reset();
        asfw::ExtStreamProps e = esp(2, 1000, 400000);
        e.trailing = Bytes(trailing, 0xAA);
        const Bytes object = asfw::extended_stream_properties(e);
        Streams s;
        const Outcome r = extended(object, s);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.consumed, static_cast<long>(object.size() - 24));
        EXPECT_TRUE(messages().empty());
        ASSERT_NE(s.head, nullptr);
        EXPECT_EQ(s.head->framerate, 25u);
    }
}

TEST_F(StreamTest, ExtendedPropertiesFailuresAndTheirMessages) {
    // The cuts below follow the field sizes: start and end time of 8 bytes each and a bit rate of
    // 4 make 20, then come 28 bytes of buffer fields, 2 of stream number, 2 of language index and
    // 8 of time per frame. A cut inside a field that is only skipped is reported by the next field
    // that is read.
    const Bytes full = payload(asfw::extended_stream_properties(esp(3, 1000, 400000)));
    const std::string failed = "parsing extended stream properties object failed (-192)";
    const struct {
        const char *name;
        size_t bytes;
        Lines lines;
        // Tells whether the cut lies behind the stream number. Once the number is known, the
        // record is created and the bit rate stored, and a later failure does not undo that.
        bool record;
    } cases[] = {
        {"start time cut",
         4,
         {error(kExtended, 580, "reading Start Time failed (-192)"), error(kExtended, 737, failed)},
         false},
        {"end time cut",
         12,
         {error(kExtended, 586, "reading End Time failed (-192)"), error(kExtended, 737, failed)},
         false},
        {"data bitrate cut", 18, {error(kExtended, 593, "reading Data Bitrate failed (-192)")}, false},
        {"buffer fields cut",
         20 + 27,
         {error(kExtended, 610, "reading Stream Number failed (-192)"), error(kExtended, 737, failed)},
         false},
        {"stream number cut",
         20 + 28 + 1,
         {error(kExtended, 610, "reading Stream Number failed (-192)"), error(kExtended, 737, failed)},
         false},
        {"language index cut",
         20 + 28 + 2 + 1,
         {error(kExtended, 629, "reading Average Time Per Frame failed (-192)"), error(kExtended, 737, failed)},
         true},
        {"time per frame cut",
         20 + 28 + 2 + 2 + 7,
         {error(kExtended, 629, "reading Average Time Per Frame failed (-192)"), error(kExtended, 737, failed)},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Streams s;
        EXPECT_EQ(run(asf_parse_extended_stream_properties_object, prefix(full, c.bytes), s).rc, -192);
        EXPECT_EQ(messages(), c.lines);
        if (c.record) {
            ASSERT_EQ(s.numbers(), std::vector<uint32_t>{3});
            EXPECT_EQ(s.head->bitrate, 1000u) << "what was stored stays";
            EXPECT_EQ(s.head->framerate, 0u);
        } else {
            EXPECT_EQ(s.head, nullptr);
        }
    }
}

TEST_F(StreamTest, ExtendedPropertiesWhoseStreamCannotBeCreatedFail) {
    // The object describes a single stream, so without a record there is nothing to go on with and
    // the parser returns an error.
    testhost::fail_allocation(1);
    Streams s;
    EXPECT_EQ(extended(asfw::extended_stream_properties(esp(3, 1000)), s).rc, -618);
    EXPECT_EQ(messages(),
              (Lines{error(kGetStream, 172, "calloc failed"), error(kExtended, 617, "asf_get_stream_by_number failed"),
                     error(kExtended, 737, "parsing extended stream properties object failed (-618)")}));
    EXPECT_EQ(s.head, nullptr);
}

// ---- many streams ---------------------------------------------------------------------

// The walk over a header whose extension holds extended stream properties
// objects for the numbers 1..n, twice: the second round must find each
// stream again. Leaves the working list for the test to look at.
struct ManyStreams {
    // Stays 1 when the file cannot be opened, so the test's check for 0 fails.
    int rc = 1;
    asf_metainfos record{};
    asf_fileinfo info{};
    asf_stream *streams = nullptr;
    asf_codec *codecs = nullptr;

    // Round 0 gives stream i the rate i and no frame rate; round 1 gives it 1000000 + i and
    // 400000, which is 25 frames per second. A stream not found again would leave the old values
    // in its first record and add a second one, and problems() notices both. The optional argument
    // picks the index page whose allocation must fail, with 0 meaning none.
    explicit ManyStreams(uint32_t n, size_t fail_nth_page = 0) {
        std::vector<Bytes> objects;
        objects.reserve(2 * n);
        for (int round = 0; round < 2; ++round)
            for (uint32_t i = 1; i <= n; ++i)
                objects.push_back(asfw::extended_stream_properties(
                    esp(static_cast<uint16_t>(i), round == 0 ? i : 1000000 + i, round == 0 ? 0 : 400000)));
        // No data object is needed, because the header parser is called directly and not through
        // the public entry point.
        asfw::TempFile file(asfw::header({asfw::header_extension(objects)}));
        // Must run before the file is opened for the real walk, since it does a walk of its own,
        // resets the recording and then arms the failure.
        if (fail_nth_page) plan_page_failure(file.path(), fail_nth_page);
        FILE *in = fopen(file.path().c_str(), "rb");
        if (!in) return;
        // Points at a member of this same object. The record must therefore not be given to
        // qelasf_free_metainfos, and the destructor releases the separate parts instead. It is
        // also a reason why copying is disabled.
        record.fileinfo = &info;
        rc = asf_parse_header_object(in, &record, &info, &streams, &codecs);
        fclose(in);
    }
    ~ManyStreams() {
        asf_free_content_list(record.content_list);
        asf_free_stream_list(streams);
        asf_free_codec_list(codecs);
        // Released directly with a tag of its own, so it does not add to the counts kept under the
        // stream tag.
        if (info.bitrate_mode) slab_cbcontext_free(info.bitrate_mode, "test", 0);
    }
    ManyStreams(const ManyStreams &) = delete;
    ManyStreams &operator=(const ManyStreams &) = delete;

    // Finds which allocation of a first walk is the nth index page and makes
    // that allocation fail in the walk that follows.
    void plan_page_failure(const std::string &path, size_t nth) {
        asf_metainfos r{};
        asf_fileinfo i{};
        asf_stream *s = nullptr;
        asf_codec *c = nullptr;
        r.fileinfo = &i;
        FILE *in = fopen(path.c_str(), "rb");
        if (!in) return;
        // Allocations recorded before the walk must not shift the index, so counting starts here.
        const size_t before = testhost::allocations().size();
        asf_parse_header_object(in, &r, &i, &s, &c);
        fclose(in);
        asf_free_stream_list(s);
        const std::vector<Site> &sites = testhost::allocations();
        size_t pages = 0, index = 0;
        // The index counts from 1, as fail_allocation expects: if the page is the first allocation
        // of the walk, k equals before and the index is 1. The method relies on the second walk
        // making its allocations in the same order as this one.
        for (size_t k = before; k < sites.size() && !index; ++k)
            if (sites[k] == Site{kTag, 176} && ++pages == nth) index = k - before + 1;
        // Clears the recording that sites refers to, so it must come after the search. It also has
        // to precede the next call, so that counting starts with the real walk.
        testhost::reset();
        testhost::fail_allocation(index);
    }

    std::vector<std::string> problems(uint32_t n) const {
        std::vector<std::string> out;
        // Streams are created in ascending order in the first round, so the list must read 1, 2, 3
        // and so on. A missing, repeated or misplaced record shows up as a wrong number.
        uint32_t expected = 1;
        for (const asf_stream *s = streams; s; s = s->next, ++expected) {
            if (s->number != expected || s->bitrate != 1000000 + expected || s->framerate != 25 || s->type != 0)
                out.push_back("record " + std::to_string(expected) + ": number " + std::to_string(s->number) +
                              " bitrate " + std::to_string(s->bitrate) + " framerate " + std::to_string(s->framerate));
            // Stops after six bad records, so that one mistake in a list of 65535 does not flood
            // the output.
            if (out.size() > 5) break;
        }
        // After a complete walk expected is one more than the number of records, so a correct list
        // of 1000 ends at 1001.
        if (expected != n + 1) out.push_back("records: " + std::to_string(expected - 1));
        return out;
    }
};

TEST_F(StreamTest, AllSixteenBitStreamNumbersAreFoundAgain) {
    // The highest 16-bit number. Numbers 1 to 65535 touch every block of 256 from 0 to 255, hence
    // the 256 pages expected below.
    constexpr uint32_t kNumbers = 65535;
    ManyStreams walk(kNumbers);
    ASSERT_EQ(walk.rc, 0);
    EXPECT_EQ(walk.problems(kNumbers), std::vector<std::string>{});
    EXPECT_EQ(count(testhost::allocations(), {kTag, 170}), kNumbers);
    EXPECT_EQ(count(testhost::allocations(), {kTag, 176}), 256u) << "one index page per 256 numbers";
    // Checked while walk is still alive: the parse itself releases the index pages before it
    // returns, and only the stream list is left for the destructor.
    EXPECT_EQ(count(testhost::releases(), {kTag, 177}), 256u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(StreamTest, IndexPageThatCannotBeAllocatedFallsBackToTheList) {
    constexpr uint32_t kNumbers = 1000;  // index pages for 0..255, 256..511, 512..767, 768..1023
    // Covers a failure of the very first page and one after two pages are already in use. In the
    // second case, streams found through the index before must still be found by walking the list.
    for (size_t nth : {1u, 3u}) {
        SCOPED_TRACE(nth);
        testhost::reset();
        ManyStreams walk(kNumbers, nth);
        ASSERT_EQ(walk.rc, 0);
        EXPECT_EQ(walk.problems(kNumbers), std::vector<std::string>{});
        // The failed request is recorded too. With nth = 3 there are three requests, and the two
        // pages that were obtained are the two releases expected next.
        EXPECT_EQ(count(testhost::allocations(), {kTag, 176}), nth) << "no page is asked for after the failed one";
        EXPECT_EQ(count(testhost::releases(), {kTag, 177}), nth - 1);
        EXPECT_TRUE(messages().empty()) << "the fallback is silent";
    }
}

}  // namespace
