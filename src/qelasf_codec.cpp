// Codec catalogue: the codec list object and the built-in names of video
// FourCCs and audio format tags.
#include <stdlib.h>
#include <strings.h>

#include "qelasf_codec_tables.h"
#include "qelasf_support.h"

namespace {

using qelasf::CodecList;
using qelasf::OwnedText;
using qelasf::read_le;

constexpr char kTag[] = "qelasf_codec";
constexpr char kFunction[] = "asf_parse_codec_list_object";

// Sites of this source.
constexpr int kAudioNotFoundLog = 556;
constexpr int kVideoNotFoundLog = 390;
constexpr int kEntryAllocLine = 563;
constexpr int kEntryAllocFailedLog = 565;
// The log site 565 and this returned 566 differ by one because each names its own statement. These
// are fixed numbers, so moving code around in this source does not change them.
constexpr int kEntryAllocFailedCode = -566;
constexpr int kNameReleaseLine = 595;
constexpr int kDescriptionReleaseLine = 596;
constexpr int kModeReleaseLine = 597;
constexpr int kEntryReleaseLine = 598;
constexpr int kCountLog = 628;
constexpr int kTypeLog = 646;
constexpr int kNameLengthLog = 654;
constexpr int kNameLog = 662;
constexpr int kShortNameReleaseLine = 666;
constexpr int kDescriptionLengthLog = 671;
constexpr int kDescriptionLog = 679;
constexpr int kShortDescriptionReleaseLine = 683;
constexpr int kInfoLengthLog = 688;
// A Codec Information Length beyond the object ends the list there.
constexpr int kInfoOverrunLog = 692;
// An object too short for its reserved GUID ends the list at once.
constexpr int kObjectTooSmallLog = 624;
constexpr int kVbrLastWordDupLine = 704;
constexpr int kCbrLastWordDupLine = 706;
constexpr int kVbrSubstringDupLine = 710;
constexpr int kCbrSubstringDupLine = 712;
constexpr int kAddVideoFailedLog = 720;
constexpr int kDescriptionCopyLine = 732;
constexpr int kDescriptionCopyReleaseLine = 750;
constexpr int kBitrateWordsCopyLine = 758;
constexpr int kBitrateWordsReleaseLine = 765;
constexpr int kField1ReleaseLine = 771;
constexpr int kSampleRateWordsCopyLine = 780;
constexpr int kSampleRateWordsReleaseLine = 787;
constexpr int kField2ReleaseLine = 805;
constexpr int kField3ReleaseLine = 820;
constexpr int kAddAudioFailedLog = 824;
constexpr int kWorkingNameReleaseLine = 826;
constexpr int kWorkingDescriptionReleaseLine = 827;
constexpr int kWorkingModeReleaseLine = 828;
constexpr int kEntryFailedLog = 838;
constexpr int kFailedNameReleaseLine = 839;
constexpr int kFailedDescriptionReleaseLine = 840;

constexpr uint32_t kReservedSize = 16;
// Compared with a length in bytes, not code units: two units are 4 bytes and are dropped, three
// units are 6 bytes and are kept.
constexpr uint32_t kShortestKeptText = 5;  // texts of at most 2 code units are dropped

// The values match the type field as stored in the file, hence the 16-bit base, and also the type
// numbers in asf_codec. An entry of another type is read to its end but not kept.
enum CodecType : uint16_t { kVideo = 1, kAudio = 2 };

// ---- built-in names ---------------------------------------------------------------

constexpr char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Packs four characters with the first in the top byte, so "wmv3" and "WMV3" both give 0x574D5633.
// The caller must supply at least four readable characters. The step through uint8_t keeps a
// negative char from being sign-extended over the bytes above it.
constexpr uint32_t folded_key(const char *key) {
    return static_cast<uint32_t>(static_cast<uint8_t>(fold(key[0]))) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(fold(key[1]))) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(fold(key[2]))) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(fold(key[3])));
}

// The FourCC keys folded to capitals and packed, worked out at compile time.
struct FoldedKeys {
    // Runs parallel to kVideoCodecNames: a key found at index i belongs to the name at index i.
    uint32_t keys[qelasf::kVideoCodecNameCount];
};
constexpr FoldedKeys fold_keys() {
    FoldedKeys folded{};
    for (unsigned i = 0; i < qelasf::kVideoCodecNameCount; ++i)
        folded.keys[i] = folded_key(qelasf::kVideoCodecNames[i].key);
    return folded;
}
constexpr FoldedKeys kFoldedKeys = fold_keys();

// ---- codec entries --------------------------------------------------------------------

int add_codec(CodecList &list, uint32_t type, const char *name, const char *description, uint32_t bitrate,
              uint32_t samplerate, uint32_t channels, const char *bitrate_mode) {
    // Zeroed memory matters here: sample rate and channels are not set for video, and must read as
    // 0 there.
    asf_codec *entry = qelasf::alloc_zeroed<asf_codec>(kTag, kEntryAllocLine);
    if (!entry) {
        asf_log("asf_add_codec", kEntryAllocFailedLog, ASF_LEVEL_ERROR, "calloc failed");
        return kEntryAllocFailedCode;
    }
    // The caller releases its working texts after this call, while asf_free_codec_list releases
    // those of the entry, so the two must not share a pointer.
    asf_setstring(&entry->name, name);
    asf_setstring(&entry->description, description);
    asf_setstring(&entry->bitrate_mode, bitrate_mode);
    entry->type = type;
    entry->bitrate = bitrate;
    if (type == kAudio) {
        entry->samplerate = samplerate;
        entry->channels = channels;
    }
    // From here on the entry belongs to the list and goes away with asf_free_codec_list.
    list.append(entry);
    return 0;
}

// "vbr" or "cbr" from a description: its last word when it has blanks,
// else any occurrence of the letters in capitals or small letters.
void take_bitrate_mode(const char *description, char **mode) {
    if (!description) return;
    // The pointer found includes the blank itself, which is why the words compared below start
    // with one. A description that ends in a blank leaves just " " and matches neither.
    if (const char *last = strrchr(description, ' ')) {
        if (strcasecmp(last, " VBR") == 0)
            *mode = slab_dstrdup("vbr", kTag, kVbrLastWordDupLine);
        else if (strcasecmp(last, " CBR") == 0)
            *mode = slab_dstrdup("cbr", kTag, kCbrLastWordDupLine);
        // Once there is a blank, the substring search is not tried: "VBR quality 90" gives no
        // mode, although the letters occur in it.
        return;
    }
    // Unlike the last-word test, this one misses mixed case such as "Vbr". When both modes occur
    // in the text, vbr wins because it is tested first.
    if (strstr(description, "vbr") || strstr(description, "VBR"))
        *mode = slab_dstrdup("vbr", kTag, kVbrSubstringDupLine);
    else if (strstr(description, "cbr") || strstr(description, "CBR"))
        *mode = slab_dstrdup("cbr", kTag, kCbrSubstringDupLine);
}

// The leading decimal integer of a word, as strtol reads it.
long word_value(const char *word) { return strtol(word, nullptr, 10); }

// The value of the first word of text that is at least 1, or 0. Words are
// runs of characters other than the blank, taken from a working copy.
long text_number(const char *text, int copy_line, int release_line) {
    // A text without blanks is a single word, so it can be read in place and needs no working
    // copy.
    if (!strchr(text, ' ')) {
        const long v = word_value(text);
        return v >= 1 ? v : 0;
    }
    // strtok_r writes terminators into the text it splits, hence the copy. Its owner releases it
    // on each of the returns below.
    OwnedText words(kTag, release_line);
    *words.slot() = slab_dstrdup(text, kTag, copy_line);
    // A failed copy gives the same 0 as a text without a number, so lack of memory only costs the
    // fact and does not fail the parse.
    if (!words) return 0;
    char *save = nullptr;
    // Words that are not numbers read as 0 and are passed over: in "about 128 " the first word
    // gives 0 and the second returns 128.
    for (char *word = strtok_r(words.get(), " ", &save); word; word = strtok_r(nullptr, " ", &save)) {
        const long v = word_value(word);
        if (v >= 1) return v;
    }
    return 0;
}

// The number before a unit in a field ("128 kbps", "44.1 kHz"); the field is
// cut at the unit's first occurrence.
long number_before(char *field, const char *unit, int copy_line, int release_line) {
    // Writes into the field, which must therefore be modifiable. Cutting keeps digits after the
    // unit from being taken for the value. If the unit is absent, the whole field is searched. For
    // "44.1 kHz" what remains is "44.1 ", and strtol stops at the dot, giving 44.
    if (char *at = strstr(field, unit)) *at = '\0';
    return text_number(field, copy_line, release_line);
}

// Maps whole kHz to the exact rate, since the fraction is already lost by now: 44 uses index 44 -
// 8 = 36 and gives 44100, and 22 uses index 14 and gives 22050.
uint32_t sample_rate(long khz) {
    constexpr uint32_t kFirstKhz = 8;
    constexpr uint32_t kRates[41] = {
        8000, 0, 0, 11025, 12000, 0, 0, 0, 16000, 0, 0, 0, 0, 0, 22050, 0, 24000, 0, 0, 0, 0,
        0,    0, 0, 32000, 0,     0, 0, 0, 0,     0, 0, 0, 0, 0, 0,     44100, 0, 0, 0, 48000,
    };
    // Must come before the subtraction that forms the index. It also catches the 0 that stands for
    // "no number found"; 96 kHz lies above the table and gives 0 as well.
    if (khz < static_cast<long>(kFirstKhz) || khz > 48) return 0;
    // Values within the range that have no rate of their own, such as 10, hold 0 in the table,
    // which reads as unknown.
    return kRates[khz - kFirstKhz];
}

bool begins_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Tries the rules in order and takes the first that holds. Only the equality rules ignore case;
// the other two tests are case-sensitive. The ".1" counts as one full channel, so "5.1 channel"
// gives 6.
uint32_t channel_count(const char *field) {
    struct Rule {
        enum { kEqualsIgnoringCase, kContains, kBeginsWith } test;
        const char *text;
        uint32_t channels;
    };
    constexpr Rule kRules[] = {
        {Rule::kEqualsIgnoringCase, "stereo", 2}, {Rule::kContains, "stereo", 2},
        {Rule::kBeginsWith, "2 channel", 2},      {Rule::kEqualsIgnoringCase, "mono", 1},
        {Rule::kContains, "mono", 1},             {Rule::kBeginsWith, "1 channel", 1},
        {Rule::kBeginsWith, "2.1 channel", 3},    {Rule::kBeginsWith, "4.1 channel", 5},
        {Rule::kBeginsWith, "5.1 channel", 6},    {Rule::kBeginsWith, "7.1 channel", 8},
    };
    for (const Rule &rule : kRules) {
        const bool holds = rule.test == Rule::kEqualsIgnoringCase ? strcasecmp(field, rule.text) == 0
                           : rule.test == Rule::kContains         ? strstr(field, rule.text) != nullptr
                                                                  : begins_with(field, rule.text);
        if (holds) return rule.channels;
    }
    return 0;
}

// A 0 means the fact is unknown. Each one is found separately, so a missing sample rate does not
// stop the bit rate or the channels from being filled in.
struct AudioFacts {
    uint32_t bitrate = 0, samplerate = 0, channels = 0;
};

// Bit rate, sample rate and channels from "128 kbps, 44 kHz, stereo ...":
// the first three comma-separated fields (empty fields do not count).
AudioFacts decode_audio_description(const char *description) {
    AudioFacts facts;
    if (!description) return facts;
    // Declared outside the block below because the fields outlive the copy they are cut from.
    OwnedText field1(kTag, kField1ReleaseLine), field2(kTag, kField2ReleaseLine), field3(kTag, kField3ReleaseLine);
    {
        OwnedText copy(kTag, kDescriptionCopyReleaseLine);
        *copy.slot() = slab_dstrdup(description, kTag, kDescriptionCopyLine);
        if (!copy) return facts;
        char **fields[] = {field1.slot(), field2.slot(), field3.slot()};
        char *save = nullptr;
        char *field = strtok_r(copy.get(), ",", &save);
        for (char **slot : fields) {
            // With fewer than three fields the remaining slots stay empty, and their facts stay 0.
            if (!field) break;
            asf_setstring(slot, field);
            field = strtok_r(nullptr, ",", &save);
        }
    }
    if (field1) {
        const long n = number_before(field1.get(), "kbps", kBitrateWordsCopyLine, kBitrateWordsReleaseLine);
        // The product is formed unsigned, so a huge number wraps instead of overflowing a signed
        // type, and is then cut to 32 bits: 128 gives 128000, but 4294968 gives 704.
        facts.bitrate = static_cast<uint32_t>(static_cast<unsigned long>(n) * 1000u);
        field1.reset(kField1ReleaseLine);
    }
    if (field2) {
        facts.samplerate =
            sample_rate(number_before(field2.get(), "kHz", kSampleRateWordsCopyLine, kSampleRateWordsReleaseLine));
        field2.reset(kField2ReleaseLine);
    }
    if (field3) {
        facts.channels = channel_count(field3.get());
        field3.reset(kField3ReleaseLine);
    }
    return facts;
}

// Reads a UTF-16 text of `units` code units; texts of at most two code units
// are dropped.
int read_entry_text(FILE *stream, uint16_t units, OwnedText &text, int short_release_line, uint32_t *remaining) {
    // The largest length, 65535 units, makes 131070 bytes, so the product cannot overflow 32 bits.
    const uint32_t bytes = 2u * units;
    const int rc = asf_read_wchar_string(stream, bytes, text.slot(), remaining);
    // Short texts are dropped only after they were read, because the stream and the remaining
    // counter have to move past them for the next field to be found.
    if (rc == 0 && bytes < kShortestKeptText) text.reset(short_release_line);
    return rc;
}

// The fields of one entry up to its Codec Information, which is skipped.
// Returns the code of a failed read after logging its message; sets
// *overrun when the Codec Information runs past the object.
int read_entry(FILE *stream, uint32_t *remaining, uint16_t &type, OwnedText &name, OwnedText &description,
               bool *overrun) {
    // Serves three fields in turn. For name and description it counts UTF-16 code units, for the
    // Codec Information it counts bytes.
    uint16_t length = 0;
    int rc = read_le(stream, type, remaining);
    if (rc != 0) {
        asf_log(kFunction, kTypeLog, ASF_LEVEL_ERROR, "reading Codec Type failed (%d)", rc);
        return rc;
    }
    if ((rc = read_le(stream, length, remaining)) != 0) {
        asf_log(kFunction, kNameLengthLog, ASF_LEVEL_ERROR, "reading Codec Name Length failed (%d)", rc);
        return rc;
    }
    if ((rc = read_entry_text(stream, length, name, kShortNameReleaseLine, remaining)) != 0) {
        asf_log(kFunction, kNameLog, ASF_LEVEL_ERROR, "reading Codec Name failed (%d)", rc);
        return rc;
    }
    if ((rc = read_le(stream, length, remaining)) != 0) {
        asf_log(kFunction, kDescriptionLengthLog, ASF_LEVEL_ERROR, "reading Codec Description Length failed (%d)", rc);
        return rc;
    }
    if ((rc = read_entry_text(stream, length, description, kShortDescriptionReleaseLine, remaining)) != 0) {
        asf_log(kFunction, kDescriptionLog, ASF_LEVEL_ERROR, "reading Codec Description failed (%d)", rc);
        return rc;
    }
    if ((rc = read_le(stream, length, remaining)) != 0) {
        asf_log(kFunction, kInfoLengthLog, ASF_LEVEL_ERROR, "reading Codec Information Length  failed (%d)", rc);
        return rc;
    }
    // Has to precede the subtraction below, where a greater length would wrap the unsigned
    // counter: 40 bytes claimed with 10 left would leave over four billion. It is only a warning,
    // because type, name and description are complete by now and the entry can still be kept.
    if (length > *remaining) {
        asf_log(kFunction, kInfoOverrunLog, ASF_LEVEL_WARN,
                "reading Codec Information failed: length (%u) > remaining bytes (%u)", length, *remaining);
        *overrun = true;
        return 0;
    }
    (void)asf_skip_bytes(stream, length);
    *remaining -= length;
    return 0;
}

// A failure to add an entry is logged but not reported to the caller, so the walk goes on with the
// next entry and the list merely lacks this one.
void keep_entry(CodecList &list, uint16_t type, const OwnedText &name, const OwnedText &description) {
    OwnedText mode(kTag, kWorkingModeReleaseLine);
    take_bitrate_mode(description.get(), mode.slot());
    if (type == kVideo) {
        // The zeros are bit rate, sample rate and channels; for video no such facts are taken from
        // the description.
        const int rc = add_codec(list, kVideo, name.get(), description.get(), 0, 0, 0, mode.get());
        if (rc != 0) asf_log(kFunction, kAddVideoFailedLog, ASF_LEVEL_ERROR, "adding video codec failed (%d)", rc);
    } else if (type == kAudio) {
        const AudioFacts facts = decode_audio_description(description.get());
        const int rc = add_codec(list, kAudio, name.get(), description.get(), facts.bitrate, facts.samplerate,
                                 facts.channels, mode.get());
        if (rc != 0) asf_log(kFunction, kAddAudioFailedLog, ASF_LEVEL_ERROR, "adding audio codec failed (%d)", rc);
    }
}

}  // namespace

int qelasf::parse_codec_list(FILE *stream, uint32_t size, CodecList &list) {
    uint32_t remaining = size;
    // Ends with 0 rather than an error code, so the caller does not treat an undersized codec list
    // as a failure.
    if (remaining < kReservedSize) {
        asf_log(kFunction, kObjectTooSmallLog, ASF_LEVEL_WARN, "parsing codec list object failed: object size too small: %u",
                remaining);
        skip_rest(stream, &remaining);
        return 0;
    }
    int rc = asf_skip_bytes(stream, kReservedSize);
    if (rc != 0) return rc;
    // asf_skip_bytes does not take the counter, so it is lowered by hand here; the check above
    // ensures that it cannot wrap.
    remaining -= kReservedSize;
    uint32_t count = 0;
    if ((rc = read_le(stream, count, &remaining)) != 0) {
        asf_log(kFunction, kCountLog, ASF_LEVEL_ERROR, "reading Codec Entries Count failed (%d)", rc);
        return rc;
    }
    bool overrun = false;
    // The count comes from the file and may exceed what the object holds. Each entry's reads use
    // up the remaining counter, so an inflated count ends in a failed read or an overrun, not in
    // reading on past the object.
    for (uint32_t i = 0; i < count && !overrun; ++i) {
        uint16_t type = 0;
        // The release lines given here apply when a failed read returns early; a finished entry is
        // released below under other line numbers.
        OwnedText name(kTag, kFailedNameReleaseLine), description(kTag, kFailedDescriptionReleaseLine);
        rc = read_entry(stream, &remaining, type, name, description, &overrun);
        if (rc != 0) {
            asf_log(kFunction, kEntryFailedLog, ASF_LEVEL_ERROR, "parsing codec list object failed (%d)", rc);
            // Entries added before the failure stay in the list, and releasing them is left to its
            // owner.
            return rc;
        }
        // Runs for an overrunning entry too, since the loop condition is tested only afterwards.
        keep_entry(list, type, name, description);
        name.reset(kWorkingNameReleaseLine);
        description.reset(kWorkingDescriptionReleaseLine);
    }
    skip_rest(stream, &remaining);
    return 0;
}

extern "C" {

QELASF_API int asf_parse_codec_list_object(FILE *stream, uint32_t size, asf_codec **codecs) {
    CodecList list(codecs);
    return qelasf::parse_codec_list(stream, size, list);
}

QELASF_API void asf_free_codec_list(asf_codec *head) {
    while (head) {
        // Fetched before the release below, after which the entry may no longer be read.
        asf_codec *next = head->next;
        qelasf::release(head->name, kTag, kNameReleaseLine);
        qelasf::release(head->description, kTag, kDescriptionReleaseLine);
        qelasf::release(head->bitrate_mode, kTag, kModeReleaseLine);
        slab_cbcontext_free(head, kTag, kEntryReleaseLine);
        head = next;
    }
}

// One vbr entry decides the result at once, wherever it stands in the list; cbr is returned only
// when the whole list has no vbr. The result is a constant text that must not be released, or null
// when no entry names either mode.
QELASF_API const char *asf_find_bitrate_mode_from_codec(const asf_codec *head) {
    bool cbr = false;
    for (const asf_codec *e = head; e; e = e->next) {
        if (!e->bitrate_mode) continue;
        if (strcasecmp(e->bitrate_mode, "vbr") == 0) return "vbr";
        if (strcasecmp(e->bitrate_mode, "cbr") == 0) cbr = true;
    }
    return cbr ? "cbr" : nullptr;
}

QELASF_API const char *asf_get_videocodecname_by_fourcc(const char *fourcc) {
    if (!fourcc) return nullptr;
    // Guards folded_key, which reads four characters without looking for the terminator. Texts of
    // another length skip the search and end in the same warning as an unknown FourCC.
    if (strlen(fourcc) == 4) {
        const uint32_t key = folded_key(fourcc);
        for (unsigned i = 0; i < qelasf::kVideoCodecNameCount; ++i)
            if (kFoldedKeys.keys[i] == key) return qelasf::kVideoCodecNames[i].name;
    }
    asf_log("asf_get_videocodecname_by_fourcc", kVideoNotFoundLog, ASF_LEVEL_WARN, "video codec not found by fourcc: %s",
            fourcc);
    return nullptr;
}

QELASF_API const char *asf_get_audiocodecname_by_cc(uint16_t codec_id) {
    // The tags are stored in ascending order.
    unsigned low = 0, high = qelasf::kAudioCodecNameCount;
    // A matching tag, if there is one, lies in [low, high). As high is exclusive, it moves to mid
    // and not to mid - 1, while low moves past mid, so the range shrinks each round. A table entry
    // out of order could be missed.
    while (low < high) {
        const unsigned mid = (low + high) / 2;
        const uint16_t tag = qelasf::kAudioCodecNames[mid].tag;
        if (tag == codec_id) return qelasf::kAudioCodecNames[mid].name;
        if (tag < codec_id)
            low = mid + 1;
        else
            high = mid;
    }
    asf_log("asf_get_audiocodecname_by_cc", kAudioNotFoundLog, ASF_LEVEL_WARN, "audio codec not found by codecid: %u",
            static_cast<unsigned>(codec_id));
    return nullptr;
}

}  // extern "C"
