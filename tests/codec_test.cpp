// Codec catalogue: the codec list object with what it takes from each
// entry's description, the file's bit rate mode from the list, and the
// lookups of built-in codec names by FourCC and by audio format tag.
#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "qelasf_intern.h"
#include "test_host.h"

namespace {

using asfw::Bytes;
using asfw::CodecEntry;
using testhost::messages;
using testhost::Site;
using Lines = std::vector<std::string>;

// Recorded allocations and releases are told apart by this tag plus a number for the call. The
// tests pair the two in a Site to pick one call of the codec source out of everything the host has
// seen.
constexpr char kTag[] = "qelasf_codec";
constexpr char kParser[] = "asf_parse_codec_list_object";

// Messages are compared as whole strings, so function name, number, brackets and blanks all have
// to match what the library logs.
std::string error(const std::string &function, int line, const std::string &message) {
    return "qelasf ERROR: [" + function + ": " + std::to_string(line) + "] " + message;
}
// The blank behind WARN pads the level to the width of ERROR; dropping it makes every expected
// warning differ.
std::string warn(const std::string &function, int line, const std::string &message) {
    return "qelasf WARN : [" + function + ": " + std::to_string(line) + "] " + message;
}

class CodecTest : public testhost::HostTest {};

// An object starts with a 16-byte GUID and an 8-byte size. The parsers are called with the stream
// already behind these 24 bytes, so the tests cut them off. The object must be at least that long,
// or the iterator runs past the end.
Bytes payload(const Bytes &object) { return Bytes(object.begin() + 24, object.end()); }
Bytes prefix(const Bytes &bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// The quotes keep an empty text apart from a missing one: "" becomes a pair of quotes, a null
// pointer becomes the bare word none. It also lets two possibly null C strings be compared by
// content.
std::string text(const char *t) { return t ? std::string("\"") + t + "\"" : "none"; }

// Codec information stays at its default here. Tests that need some set info, or a false
// info_length, on the returned copy before building the object.
CodecEntry entry(uint16_t type, const std::string &name, const std::string &description = "") {
    CodecEntry e;
    e.type = type;
    e.name = name;
    e.description = description;
    return e;
}
// Type 2 is the kind whose description is searched for bit rate, sample rate and channels; a type
// 1 entry takes only the mode from it.
CodecEntry audio(const std::string &description) { return entry(2, "Windows Media Audio 9.2", description); }

// The codec list of a test, released at its end.
struct Codecs {
    asf_codec *head = nullptr;
    // Runs even when an ASSERT leaves the test early. A test that frees the list by hand must set
    // head to null afterwards, or the same entries would be released twice; for the same reason
    // the struct is handed on by reference and not copied.
    ~Codecs() { asf_free_codec_list(head); }
    std::vector<const asf_codec *> entries() const {
        std::vector<const asf_codec *> out;
        for (const asf_codec *c = head; c; c = c->next) out.push_back(c);
        return out;
    }
    // Puts each entry into one line of text, so a single comparison covers the number of entries,
    // their order and all their values.
    Lines describe() const {
        Lines out;
        for (const asf_codec *c : entries())
            out.push_back("type=" + std::to_string(c->type) + " name=" + text(c->name) +
                          " description=" + text(c->description) + " mode=" + text(c->bitrate_mode) +
                          " bitrate=" + std::to_string(c->bitrate) + " samplerate=" + std::to_string(c->samplerate) +
                          " channels=" + std::to_string(c->channels));
        return out;
    }
};

struct Outcome {
    // Both defaults are values that no test expects. If the temporary file cannot be opened,
    // parse() returns them unchanged and the caller's checks fail instead of passing by accident.
    int rc = 1;
    long consumed = -1;
};

// Runs the parser over a payload that stands in a file of its own, followed
// by bytes of the next object.
Outcome parse(const Bytes &bytes, Codecs &codecs) {
    asfw::TempFile file(asfw::concat({bytes, Bytes(32, 0xEE)}));
    Outcome out;
    FILE *in = fopen(file.path().c_str(), "rb");
    if (!in) return out;
    // The size handed over covers the payload only, although 32 more bytes of 0xEE follow in the
    // file. A parser that reads or skips too far therefore still succeeds in reading, and shows
    // itself by a position beyond the payload.
    out.rc = asf_parse_codec_list_object(in, static_cast<uint32_t>(bytes.size()), &codecs.head);
    out.consumed = ftell(in);
    fclose(in);
    return out;
}
Outcome parse_list(const std::vector<CodecEntry> &entries, Codecs &codecs) {
    return parse(payload(asfw::codec_list(entries)), codecs);
}

size_t count(const std::vector<Site> &sites, const Site &site) {
    return static_cast<size_t>(std::count(sites.begin(), sites.end(), site));
}

// ---- the list ------------------------------------------------------------------

TEST_F(CodecTest, CountOf0AddsNothingAndSkipsTheRest) {
    // The object really holds one entry and 7 further bytes, but states a count of 0. The stated
    // count has to win: the entry is passed over as part of the rest, without a warning.
    const Bytes bytes = payload(asfw::codec_list({entry(2, "Not counted", "64 kbps")}, 0, Bytes(7, 0x12)));
    Codecs c;
    const Outcome r = parse(bytes, c);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, static_cast<long>(bytes.size()));
    EXPECT_EQ(c.head, nullptr);
    EXPECT_TRUE(messages().empty());
}

TEST_F(CodecTest, OnlyVideoAndAudioEntriesAreKeptInFileOrder) {
    Codecs c;
    // Types 0, 3 and 0xFFFF are read like the others and then dropped, so the entries behind them
    // must still be found at the right offset. Two of the dropped ones carry a mode in their
    // description, which must not leak into a neighbour.
    const Bytes bytes = payload(
        asfw::codec_list({entry(2, "First audio"), entry(0xFFFF, "Not a codec", "a 1-pass VBR"), entry(1, "A video"),
                          entry(0, "Type 0", "cbr"), entry(3, "Type 3"), entry(2, "Second audio")},
                         {}, Bytes(5, 0x34)));
    const Outcome r = parse(bytes, c);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, static_cast<long>(bytes.size())) << "what follows the entries is skipped silently";
    EXPECT_TRUE(messages().empty());
    // A second codec list object appends behind the first.
    ASSERT_EQ(parse_list({entry(1, "Later video")}, c).rc, 0);
    EXPECT_EQ(c.describe(),
              (Lines{"type=2 name=\"First audio\" description=none mode=none bitrate=0 samplerate=0 channels=0",
                     "type=1 name=\"A video\" description=none mode=none bitrate=0 samplerate=0 channels=0",
                     "type=2 name=\"Second audio\" description=none mode=none bitrate=0 samplerate=0 channels=0",
                     "type=1 name=\"Later video\" description=none mode=none bitrate=0 samplerate=0 channels=0"}));
}

// The limit is on the text as stored: "ab" has two code units and is let go of, "abc" has three
// and stays. The length is still honoured when reading, since the next entry starts behind these
// bytes.
TEST_F(CodecTest, TextsOfAtMostTwoCodeUnitsAreReadButNotKept) {
    const struct {
        std::string value;
        const char *kept;
        size_t released;  // working texts let go of as too short
    } cases[] = {
        {"", nullptr, 1}, {"a", nullptr, 1}, {"ab", nullptr, 1}, {"abc", "abc", 0}, {"Windows", "Windows", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.value + "\"");
        for (bool as_name : {true, false}) {
            SCOPED_TRACE(as_name ? "name" : "description");
            testhost::reset();
            Codecs list;
            CodecEntry first = entry(1, as_name ? c.value : "Video", as_name ? "Description" : c.value);
            // Four bytes of codec information lie between the short text and the next entry. They
            // too have to be passed over before the second entry's type can be read.
            first.info = Bytes(4, 0x56);
            ASSERT_EQ(parse_list({first, entry(2, "Next entry", "Next description")}, list).rc, 0);
            ASSERT_EQ(list.entries().size(), 2u);
            const asf_codec &e = *list.head;
            EXPECT_EQ(text(as_name ? e.name : e.description), text(c.kept));
            EXPECT_STREQ(as_name ? e.description : e.name, as_name ? "Description" : "Video");
            EXPECT_STREQ(list.head->next->name, "Next entry") << "the short text's bytes were read";
            EXPECT_STREQ(list.head->next->description, "Next description");
            // Name and description are let go of at different places, so the site checked depends
            // on which of them is short. The other text is longer than two units and must not show
            // up there.
            EXPECT_EQ(count(testhost::releases(), {kTag, as_name ? 666 : 683}), c.released);
            EXPECT_TRUE(messages().empty());
        }
    }
}

TEST_F(CodecTest, EntriesOwnTheirTextsAndAreReleasedInOrder) {
    Codecs c;
    // The first entry has a name, a description and a mode; the second has only a name. That gives
    // two working names but one working description and one working mode, because the empty
    // description has already been let go of as too short.
    ASSERT_EQ(parse_list({audio("128 kbps, 44 kHz, stereo 1-pass CBR"), entry(1, "Video")}, c).rc, 0);
    const std::vector<Site> &releases = testhost::releases();
    EXPECT_EQ(count(releases, {kTag, 826}), 2u) << "working names";
    EXPECT_EQ(count(releases, {kTag, 827}), 1u) << "working description";
    EXPECT_EQ(count(releases, {kTag, 828}), 1u) << "working mode";
    // The releases are a live record that keeps growing. Remembering its length here lets the
    // check below look only at what asf_free_codec_list adds.
    const size_t before = releases.size();
    asf_free_codec_list(c.head);
    // The list is gone already; without this the destructor of c would release it again.
    c.head = nullptr;
    // Entries go from the head on, and within an entry the texts go before the entry that points
    // to them. The first gives four releases, the second only its name and itself, since missing
    // texts are not released. Together that is the 6 counted below.
    EXPECT_EQ(std::vector<Site>(releases.begin() + static_cast<long>(before), releases.end()),
              (std::vector<Site>{{kTag, 595}, {kTag, 596}, {kTag, 597}, {kTag, 598}, {kTag, 595}, {kTag, 598}}));
    asf_free_codec_list(nullptr);
    EXPECT_EQ(releases.size(), before + 6);
}

// ---- what a description gives -------------------------------------------------------

struct DescriptionCase {
    std::string description;
    uint32_t bitrate, samplerate, channels;
    const char *mode;
};

// Each description is parsed in a list of its own with the records reset, so a value or message
// left by one case cannot satisfy the next. A description that yields nothing must also stay
// silent, hence the check for no messages.
void expect_audio_entries(const std::vector<DescriptionCase> &cases) {
    for (const DescriptionCase &c : cases) {
        SCOPED_TRACE("\"" + c.description + "\"");
        testhost::reset();
        Codecs list;
        ASSERT_EQ(parse_list({audio(c.description)}, list).rc, 0);
        ASSERT_NE(list.head, nullptr);
        const asf_codec &e = *list.head;
        EXPECT_EQ(e.type, 2u);
        EXPECT_EQ(e.bitrate, c.bitrate);
        EXPECT_EQ(e.samplerate, c.samplerate);
        EXPECT_EQ(e.channels, c.channels);
        EXPECT_EQ(text(e.bitrate_mode), text(c.mode));
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(CodecTest, AudioDescriptionsOfEncoders) {
    // The numbers are scaled and mapped: 128 kbps becomes 128000, while 44 kHz stands for 44100,
    // 22 for 22050 and 11 for 11025. A rate outside the known ones, such as 96, gives 0. In the
    // second case 90 is taken as 90000 although no unit follows it, and the blank before "2
    // channel" leaves the channel count at 0.
    expect_audio_entries({
        {"128 kbps, 44 kHz, stereo 1-pass CBR", 128000, 44100, 2, "cbr"},
        {"VBR Quality 90, 44 kHz, 2 channel 24 bit 1-pass VBR", 90000, 44100, 0, "vbr"},
        {"64 kbps, 22 kHz, mono", 64000, 22050, 1, nullptr},
        {"32 kbps, 11 kHz, mono 1-pass CBR", 32000, 11025, 1, "cbr"},
        {"192 kbps, 96 kHz, stereo", 192000, 0, 2, nullptr},
        {"64 kbps,, 44 kHz", 64000, 44100, 0, nullptr},
    });
}

TEST_F(CodecTest, BitrateAndSampleRateAreTheFirstNumbersBeforeTheirUnits) {
    // Only known rates count: 8 kHz gives 8000, but 7, 10 and 49 give 0. 44.1 and 44 both end as
    // 44100. In "Quality -5 0 7 kbps" the -5 and the 0 are passed over and 7 gives 7000. "16,000
    // Hz" is split at its comma, so 16 gives the sample rate, "000 Hz" becomes the third field,
    // and Mono behind it is not looked at.
    expect_audio_entries({
        {"64 kbps, 44.1 kHz, stereo", 64000, 44100, 2, nullptr},
        {"64 kbps, 7 kHz, stereo", 64000, 0, 2, nullptr},
        {"64 kbps, 10 kHz, stereo", 64000, 0, 2, nullptr},
        {"64 kbps, 8 kHz, stereo", 64000, 8000, 2, nullptr},
        {"64 kbps, 12 kHz, stereo", 64000, 12000, 2, nullptr},
        {"64 kbps, 16 kHz, stereo", 64000, 16000, 2, nullptr},
        {"64 kbps, 24 kHz, stereo", 64000, 24000, 2, nullptr},
        {"64 kbps, 32 kHz, stereo", 64000, 32000, 2, nullptr},
        {"64 kbps, 48 kHz, stereo", 64000, 48000, 2, nullptr},
        {"64 kbps, 49 kHz, stereo", 64000, 0, 2, nullptr},
        {"64 kbps, 22.05 kHz, mono", 64000, 22050, 1, nullptr},
        {"  8 kbps,  8 kHz, mono 2-pass CBR", 8000, 8000, 1, "cbr"},
        {"  0 kbps,  8 kHz, mono", 0, 8000, 1, nullptr},
        {"128kbps,44kHz,stereo", 128000, 44100, 2, nullptr},
        {",,64 kbps,,,22 kHz,,mono,", 64000, 22050, 1, nullptr},
        {"Quality -5 0 7 kbps, x 44 kHz y 8, stereo", 7000, 44100, 2, nullptr},
        {"kbps 64, kHz 44, stereo", 0, 0, 2, nullptr},
        {"16 kBit/s, 16,000 Hz, Mono", 16000, 16000, 0, nullptr},
        {"AC08V1  8.0 kbps, 8 kHz, Mono", 8000, 8000, 0, nullptr},
        {"64 kbps", 64000, 0, 0, nullptr},
    });
}

TEST_F(CodecTest, ChannelCountFromTheThirdField) {
    // Empty fields do not count, as ",,64 kbps,,,22 kHz,,mono," above shows. At the very start of
    // the third field the case of the letters is ignored; behind a blank only lower case is found,
    // so " stereo" gives 2 and " Stereo" 0. The numeric forms must start the field, and the
    // low-frequency channel is added: 5.1 gives 6. "6 channel" is no known form.
    expect_audio_entries({
        {"a,b,STEREO", 0, 0, 2, nullptr},
        {"a,b, stereo (A/V) 1-pass CBR", 0, 0, 2, "cbr"},
        {"a,b, Stereo", 0, 0, 0, nullptr},
        {"a,b,2 channel 16 bit", 0, 0, 2, nullptr},
        {"a,b,Mono", 0, 0, 1, nullptr},
        {"a,b, monophonic", 0, 0, 1, nullptr},
        {"a,b,1 channel", 0, 0, 1, nullptr},
        {"a,b,2.1 channel", 0, 0, 3, nullptr},
        {"a,b,4.1 channel", 0, 0, 5, nullptr},
        {"a,b,5.1 channel 24 bit", 0, 0, 6, nullptr},
        {"a,b,7.1 channel", 0, 0, 8, nullptr},
        {"a,b, 5.1 channel", 0, 0, 0, nullptr},
        {"a,b,6 channel", 0, 0, 0, nullptr},
        {"a,b,mono,stereo", 0, 0, 1, nullptr},
    });
}

TEST_F(CodecTest, AudioEntryWithoutDescriptionHasNoValues) {
    // "64" has two code units, so the description is not kept and there is nothing to take a bit
    // rate from; "64 kbps" gives 64000 in the test above.
    expect_audio_entries({{"", 0, 0, 0, nullptr}, {"64", 0, 0, 0, nullptr}});
}

TEST_F(CodecTest, BitrateModeFromTheLastWordOrFromTheLettersAnywhere) {
    // A blank in the description decides which rule applies. With one, only the text behind the
    // last blank counts, in any case: "2-pass VbR" matches, while "VBR quality" and "1-pass VBR "
    // do not. Without one, the letters may stand anywhere but must be all upper or all lower case:
    // "QualityVBR90" matches, "Vbr" does not. With both modes in "cbr,vbr" the answer is vbr.
    const struct {
        std::string description;
        const char *mode;
    } cases[] = {
        {"1-pass VBR", "vbr"}, {"1-pass vbr", "vbr"},    {"2-pass VbR", "vbr"},     {"2-pass CBR", "cbr"},
        {"2-pass cBr", "cbr"}, {"VBR", "vbr"},           {"QualityVBR90", "vbr"},   {"vbr", "vbr"},
        {"Vbr", nullptr},      {"CBR", "cbr"},           {"xcbrx", "cbr"},          {"cBR", nullptr},
        {"cbr,vbr", "vbr"},    {"1-pass VBR ", nullptr}, {"VBR quality", nullptr},  {"a VBRx", nullptr},
        {"a CBR,", nullptr},   {"a b", nullptr},         {"Quality 90 VBR", "vbr"}, {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.description + "\"");
        testhost::reset();
        Codecs list;
        ASSERT_EQ(parse_list({entry(1, "Video", c.description)}, list).rc, 0);
        ASSERT_NE(list.head, nullptr);
        EXPECT_EQ(text(list.head->bitrate_mode), text(c.mode));
    }
}

TEST_F(CodecTest, VideoEntryTakesOnlyItsMode) {
    Codecs list;
    // The same description in an audio entry would give 128000, 44100 and 2 channels. For video
    // these stay 0 while the description itself and the mode are kept.
    ASSERT_EQ(parse_list({entry(1, "Windows Media Video 9", "128 kbps, 44 kHz, stereo vbr")}, list).rc, 0);
    EXPECT_EQ(list.describe(),
              Lines{"type=1 name=\"Windows Media Video 9\" description=\"128 kbps, 44 kHz, stereo vbr\" mode=\"vbr\" "
                    "bitrate=0 samplerate=0 channels=0"});
}

TEST_F(CodecTest, FileModeFromTheList) {
    char vbr[] = "vbr", cbr[] = "cbr", upper[] = "VBR", other[] = "abr";
    // The entries are built by hand, last one first, so that each next can point to an entry that
    // exists already. They live on the stack and must not be given to asf_free_codec_list.
    asf_codec last{2, nullptr, nullptr, vbr, 0, 0, 0, nullptr};
    asf_codec first{1, nullptr, nullptr, cbr, 0, 0, 0, &last};
    asf_codec lone_cbr{2, nullptr, nullptr, cbr, 0, 0, 0, nullptr};
    asf_codec no_mode_2{2, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
    asf_codec no_mode_1{1, nullptr, nullptr, nullptr, 0, 0, 0, &no_mode_2};
    asf_codec upper_vbr{2, nullptr, nullptr, upper, 0, 0, 0, nullptr};
    asf_codec unknown_then_cbr_2{2, nullptr, nullptr, cbr, 0, 0, 0, nullptr};
    asf_codec unknown_then_cbr{2, nullptr, nullptr, other, 0, 0, 0, &unknown_then_cbr_2};
    asf_codec vbr_then_cbr_2{2, nullptr, nullptr, cbr, 0, 0, 0, nullptr};
    asf_codec vbr_then_cbr{2, nullptr, nullptr, vbr, 0, 0, 0, &vbr_then_cbr_2};
    // vbr anywhere in the list beats cbr, whatever the order; cbr is the answer only when no entry
    // says vbr. Missing and unknown modes are passed over instead of ending the search.
    const struct {
        const char *name;
        const asf_codec *list;
        const char *mode;
    } cases[] = {
        {"empty list", nullptr, nullptr},
        {"cbr then vbr", &first, "vbr"},
        {"vbr then cbr", &vbr_then_cbr, "vbr"},
        {"only cbr", &lone_cbr, "cbr"},
        {"no modes", &no_mode_1, nullptr},
        {"VBR in capitals", &upper_vbr, "vbr"},
        {"another word, then cbr", &unknown_then_cbr, "cbr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *mode = asf_find_bitrate_mode_from_codec(c.list);
        EXPECT_EQ(text(mode), text(c.mode));
        // The loop is skipped for a null answer, because an entry without a mode also holds null
        // and the pointers would compare equal.
        for (const asf_codec *e = c.list; e && mode; e = e->next)
            EXPECT_NE(mode, e->bitrate_mode) << "the answer is a constant of the library, not an entry's text";
    }
}

// ---- failures -----------------------------------------------------------------------

TEST_F(CodecTest, EntryThatCannotBeAllocatedIsMissing) {
    const struct {
        uint16_t type;
        int line;
        const char *message;
    } cases[] = {
        {2, 824, "adding audio codec failed (-566)"},
        {1, 720, "adding video codec failed (-566)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // The entry to be lost stands between two good ones, so the test shows both that the
        // earlier list survives and that parsing goes on at the right offset.
        const std::vector<CodecEntry> entries = {
            entry(2, "Kept before"), entry(c.type, "Not kept", "64 kbps, 8 kHz, mono"), entry(1, "Kept after")};
        size_t index = 0;
        {
            testhost::reset();
            // A trial run finds the number of the allocation to fail: the second one made at the
            // site that creates entries belongs to the middle entry. The count is 1-based, so 0
            // can mean not found. The same input then repeats the same sequence of allocations in
            // the real run.
            Codecs probe;
            ASSERT_EQ(parse_list(entries, probe).rc, 0);
            size_t seen = 0;
            const std::vector<Site> &sites = testhost::allocations();
            for (size_t k = 0; k < sites.size() && !index; ++k)
                if (sites[k] == Site{kTag, 563} && ++seen == 2) index = k + 1;
        }
        ASSERT_NE(index, 0u);
        testhost::reset();
        testhost::fail_allocation(index);
        Codecs list;
        const Outcome r = parse_list(entries, list);
        EXPECT_EQ(r.rc, 0);
        // The lost entry is logged twice, first where the allocation fails and then by the parser,
        // yet the parser still returns 0.
        EXPECT_EQ(messages(), (Lines{error("asf_add_codec", 565, "calloc failed"), error(kParser, c.line, c.message)}));
        ASSERT_EQ(list.entries().size(), 2u);
        EXPECT_STREQ(list.head->name, "Kept before");
        EXPECT_STREQ(list.head->next->name, "Kept after");
    }
}

TEST_F(CodecTest, ReadFailureEndsTheListAndKeepsWhatWasAdded) {
    const CodecEntry first = audio("128 kbps, 44 kHz, stereo 1-pass CBR");
    const CodecEntry second = entry(1, "Windows Media Video 9");
    CodecEntry third = entry(2, "Third", "abc");
    third.info = Bytes(2, 0x78);
    const Bytes full = payload(asfw::codec_list({first, second, third}));
    // The payload of a list with only the first two entries is exactly as long as the part of the
    // full one before the third entry. Adding the cut to it gives the place where the file and the
    // object end.
    const size_t base = payload(asfw::codec_list({first, second})).size();
    // A failed read gives two messages with the same code: one naming the field, then one from the
    // common end of the parser.
    const auto failed = [](int line, const std::string &message, int code) {
        const std::string c = "(" + std::to_string(code) + ")";
        return Lines{error(kParser, line, message + " failed " + c),
                     error(kParser, 838, "parsing codec list object failed " + c)};
    };
    const struct {
        const char *name;
        size_t cut;  // bytes of the third entry present
        int code;
        Lines lines;
        size_t name_released, description_released;
    } cases[] = {
        {"type missing", 0, -192, failed(646, "reading Codec Type", -192), 0, 0},
        {"type cut", 1, -192, failed(646, "reading Codec Type", -192), 0, 0},
        {"name length missing", 2, -192, failed(654, "reading Codec Name Length", -192), 0, 0},
        {"name cut", 4 + 9, -237, failed(662, "reading Codec Name", -237), 0, 0},
        {"description length missing", 4 + 10, -192, failed(671, "reading Codec Description Length", -192), 1, 0},
        {"description cut", 4 + 10 + 2 + 5, -237, failed(679, "reading Codec Description", -237), 1, 0},
        {"information length missing", 4 + 10 + 2 + 6, -192, failed(688, "reading Codec Information Length ", -192), 1,
         1},
        {"information length cut", 4 + 10 + 2 + 6 + 1, -192, failed(688, "reading Codec Information Length ", -192), 1,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Codecs list;
        EXPECT_EQ(parse(prefix(full, base + c.cut), list).rc, c.code);
        EXPECT_EQ(messages(), c.lines);
        EXPECT_EQ(list.describe(),
                  (Lines{"type=2 name=\"Windows Media Audio 9.2\" description=\"128 kbps, 44 kHz, stereo 1-pass CBR\" "
                         "mode=\"cbr\" bitrate=128000 samplerate=44100 channels=2",
                         "type=1 name=\"Windows Media Video 9\" description=none mode=none bitrate=0 samplerate=0 "
                         "channels=0"}));
        EXPECT_EQ(count(testhost::releases(), {kTag, 839}), c.name_released);
        EXPECT_EQ(count(testhost::releases(), {kTag, 840}), c.description_released);
    }
}

TEST_F(CodecTest, CountLargerThanTheEntriesFailsAtTheFirstMissingType) {
    Codecs list;
    // The stated count is about four billion, but the loop ends at the first type that is not
    // there, and the one entry read before it is kept.
    EXPECT_EQ(parse(payload(asfw::codec_list({entry(1, "Video")}, 0xFFFFFFFFu)), list).rc, -192);
    EXPECT_EQ(messages(), (Lines{error(kParser, 646, "reading Codec Type failed (-192)"),
                                 error(kParser, 838, "parsing codec list object failed (-192)")}));
    EXPECT_EQ(list.entries().size(), 1u);
}

TEST_F(CodecTest, CountThatCannotBeReadFails) {
    Codecs list;
    // 16 reserved bytes and 3 of the 4 count bytes. The payload passes the check for its smallest
    // size and then fails at the count, with one message only because no entry was started.
    EXPECT_EQ(parse(Bytes(16 + 3, 0), list).rc, -192);
    EXPECT_EQ(messages(), Lines{error(kParser, 628, "reading Codec Entries Count failed (-192)")});
    EXPECT_EQ(list.head, nullptr);
}

TEST_F(CodecTest, CodecInformationLongerThanTheObjectEndsTheList) {
    CodecEntry overlong = audio("64 kbps, 22 kHz, mono 1-pass CBR");
    overlong.info = Bytes(3, 0x9A);
    overlong.info_length = 100;
    const CodecEntry after = entry(1, "Never read");
    // Subtracts the 16 reserved bytes and the 4-byte count, which leaves one entry: 2 + 2 + 20 for
    // the name + 2 + 2 = 28 bytes. The warning must then report 3 + 2 * 28 = 59 bytes remaining.
    const size_t after_size = payload(asfw::codec_list({after})).size() - 20;
    const Bytes bytes = payload(asfw::codec_list({overlong, after, after}));
    {
        Codecs list;
        const Outcome r = parse(bytes, list);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.consumed, static_cast<long>(bytes.size())) << "the rest of the object is skipped";
        EXPECT_EQ(messages(), Lines{warn(kParser, 692,
                                         "reading Codec Information failed: length (100) > remaining bytes (" +
                                             std::to_string(3 + 2 * after_size) + ")")});
        // The overlong length is met after the entry's texts have been read, so this entry is
        // still added with all its values; the two behind it are skipped as part of the rest.
        EXPECT_EQ(list.describe(),
                  Lines{"type=2 name=\"Windows Media Audio 9.2\" description=\"64 kbps, 22 kHz, mono 1-pass CBR\" "
                        "mode=\"cbr\" bitrate=64000 samplerate=22050 channels=1"});
    }

    // A length that the object holds exactly is no overrun.
    testhost::reset();
    CodecEntry exact = entry(1, "Exact");
    exact.info = Bytes(6, 0x9B);
    Codecs fits;
    const Bytes exact_bytes = payload(asfw::codec_list({exact}));
    EXPECT_EQ(parse(exact_bytes, fits).rc, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(fits.entries().size(), 1u);
}

TEST_F(CodecTest, PayloadTooSmallForItsReservedBytesIsSkipped) {
    // 15 is the largest size that cannot hold the 16 reserved bytes. Such an object is skipped
    // with a warning and counts as success, unlike a missing entry count.
    for (size_t size : {0u, 1u, 15u}) {
        SCOPED_TRACE(size);
        testhost::reset();
        Codecs list;
        const Outcome r = parse(Bytes(size, 0xBC), list);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.consumed, static_cast<long>(size));
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(messages(),
                  Lines{warn(kParser, 624,
                             "parsing codec list object failed: object size too small: " + std::to_string(size))});
    }
}

// ---- built-in names ----------------------------------------------------------------

TEST_F(CodecTest, VideoNamesByFourccIgnoreTheCaseOfLettersOnly) {
    const auto not_found = [](const std::string &fourcc) {
        return Lines{warn("asf_get_videocodecname_by_fourcc", 390, "video codec not found by fourcc: " + fourcc)};
    };
    const struct {
        const char *fourcc;
        const char *name;
        Lines lines;
    } cases[] = {
        {"WMV3", "Windows Media Video V9", {}},
        {"wmv3", "Windows Media Video V9", {}},
        {"WmVp", "Windows Media Video V9", {}},
        {"mjpg", "IBM Motion JPEG w/ Huffman Tables", {}},
        {"divx", "DivX v4 (OpenDivX / Project Mayo)", {}},
        {"Y8  ", "Grayscale video", {}},
        {"RGB ", "Raw BGR32", {}},
        {"bgr ", "Raw RGB32", {}},
        {"_bit", "BI_BITFIELDS (Raw RGB)", {}},
        {"q1.1", "Q-Team's QPEG 1.1", {}},
        {"Y8", nullptr, not_found("Y8")},
        {"RGB", nullptr, not_found("RGB")},
        {"WMV33", nullptr, not_found("WMV33")},
        {"WMV\x13", nullptr, not_found("WMV\x13")},
        {"MSS2", nullptr, not_found("MSS2")},
        {"", nullptr, not_found("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.fourcc + "\"");
        testhost::reset();
        EXPECT_EQ(text(asf_get_videocodecname_by_fourcc(c.fourcc)), text(c.name));
        EXPECT_EQ(messages(), c.lines);
    }
    testhost::reset();
    // Null is answered without a message, whereas the empty text above is looked up and reported
    // as not found.
    EXPECT_EQ(asf_get_videocodecname_by_fourcc(nullptr), nullptr);
    EXPECT_TRUE(messages().empty());
}

TEST_F(CodecTest, AudioNamesByFormatTag) {
    const struct {
        uint16_t tag;
        const char *name;
    } cases[] = {
        {0x0000, "Microsoft Unknown Wave Format"},
        {0x0161, "Windows Media Audio V2 V7 V8 V9"},
        {0x0140, "Windows Media Video V8"},
        {0xFFFE, "Extensible wave format"},
        {0xFFFF, "In Development / Unregistered"},
        {0x0009, nullptr},
        {0xFFFD, nullptr},
        {0x0164, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        testhost::reset();
        EXPECT_EQ(text(asf_get_audiocodecname_by_cc(c.tag)), text(c.name));
        // The tag appears in decimal in the message: 0x0164 is reported as 356.
        const Lines not_found{
            warn("asf_get_audiocodecname_by_cc", 556, "audio codec not found by codecid: " + std::to_string(c.tag))};
        EXPECT_EQ(messages(), c.name ? Lines{} : not_found);
    }
}

// Every tag of the table is found, each under its own name, and every other
// tag is reported once.
TEST_F(CodecTest, EveryTagIsLookedUpOnce) {
    std::set<std::string> names;
    size_t found = 0;
    // The counter is wider than the tag on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (uint32_t tag = 0; tag <= 0xFFFF; ++tag)
        if (const char *name = asf_get_audiocodecname_by_cc(static_cast<uint16_t>(tag))) {
            ++found;
            names.insert(name);
        }
    EXPECT_EQ(found, 155u);
    // The set drops repeated names, so a size equal to the number of hits proves that no two tags
    // share a name. Adding a tag to the table means raising all three counts here.
    EXPECT_EQ(names.size(), 155u);
    EXPECT_EQ(messages().size(), 65536u - 155u);
}

}  // namespace
