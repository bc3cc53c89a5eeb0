// Streams: the working stream list, the stream properties, stream bitrate
// properties and extended stream properties objects, and the public video
// and audio stream records.
#include <stdlib.h>

#include "qelasf_support.h"

namespace {

using qelasf::OwnedText;
using qelasf::read_le;
using qelasf::StreamTable;

constexpr char kTag[] = "qelasf_stream";

// Sites of the stream lists.
constexpr int kVideoFourccReleaseLine = 38;
// Names ending in Line accompany kTag in allocation, copy and release calls, names ending in Log
// go to asf_log, and names ending in Code are returned to the caller.
constexpr int kVideoCodecNameReleaseLine = 39;
constexpr int kVideoEntryNameReleaseLine = 40;
constexpr int kVideoModeReleaseLine = 41;
constexpr int kVideoReleaseLine = 42;
constexpr int kAudioCodecNameReleaseLine = 54;
constexpr int kAudioEntryNameReleaseLine = 55;
constexpr int kAudioModeReleaseLine = 56;
constexpr int kAudioReleaseLine = 57;
constexpr int kVideoAllocLine = 67;
constexpr int kVideoAllocFailedLog = 69;
constexpr int kVideoFourccDupLine = 76;
constexpr int kVideoCodecNameDupLine = 83;
constexpr int kVideoEntryNameDupLine = 88;
constexpr int kVideoModeDupLine = 92;
constexpr int kAudioAllocLine = 106;
constexpr int kAudioAllocFailedLog = 108;
constexpr int kAudioCodecNameDupLine = 121;
constexpr int kAudioEntryNameDupLine = 125;
constexpr int kAudioModeDupLine = 133;
constexpr int kWorkingCodecNameReleaseLine = 149;
constexpr int kWorkingFourccReleaseLine = 150;
constexpr int kWorkingReleaseLine = 151;
constexpr int kWorkingAllocLine = 170;
constexpr int kWorkingAllocFailedLog = 172;
constexpr int kIndexPageAllocLine = 176;
constexpr int kIndexPageReleaseLine = 177;

// Sites of the stream properties object and its media formats.
constexpr int kAudioTooSmallLog = 214;
constexpr int kAudioTooSmallCode = -215;
constexpr int kAudioReadLog = 220;
constexpr int kAudioCodecNameReplaceReleaseLine = 232;
constexpr int kAudioCodecNameCopyLine = 233;
constexpr int kAudioFailedLog = 257;
constexpr int kVideoWidthLog = 306;
constexpr int kVideoHeightLog = 310;
constexpr int kVideoFormatSizeLog = 320;
constexpr int kVideoFormatSizeMismatchLog = 326;
constexpr int kVideoFormatSizeMismatchCode = -329;
constexpr int kVideoFormatDataLog = 334;
constexpr int kVideoFourccReplaceReleaseLine = 347;
constexpr int kVideoCodecNameReplaceReleaseLine = 348;
constexpr int kVideoFourccAllocLine = 349;
constexpr int kVideoCodecNameCopyLine = 353;
constexpr int kVideoRemainingLog = 373;
constexpr int kVideoFailedLog = 389;
constexpr int kVideoWidthTextReleaseLine = 390;
constexpr int kVideoHeightTextReleaseLine = 391;
constexpr int kStreamTypeLog = 407;
constexpr int kStreamFlagsLog = 423;
constexpr int kStreamNumberLog = 430;
constexpr int kStreamNumberCode = -431;
constexpr int kAudioStreamLog = 453;
constexpr int kAudioStreamCode = -454;
constexpr int kVideoStreamLog = 468;
constexpr int kVideoStreamCode = -469;
constexpr int kVideoMediaFailedLog = 475;
constexpr int kPropertiesRemainingLog = 484;
constexpr int kPropertiesFailedLog = 490;

// Sites of the stream bitrate properties object.
constexpr int kBitrateTooSmallLog = 504;
constexpr int kBitrateTooSmallCode = -505;
constexpr int kBitrateCountLog = 510;
constexpr int kBitrateFlagsLog = 526;
constexpr int kBitrateValueLog = 533;
constexpr int kBitrateStreamLog = 544;
constexpr int kBitrateRemainingLog = 550;
constexpr int kBitrateFailedLog = 556;

// Sites of the extended stream properties object.
constexpr int kExtStartTimeLog = 580;
constexpr int kExtEndTimeLog = 586;
constexpr int kExtDataBitrateLog = 593;
constexpr int kExtStreamNumberLog = 610;
constexpr int kExtStreamLog = 617;
constexpr int kExtStreamCode = -618;
constexpr int kExtFrameTimeLog = 629;
constexpr int kExtFailedLog = 737;

constexpr char kProperties[] = "asf_parse_stream_properties";
constexpr char kAudioMedia[] = "asf_parse_audio_media";
constexpr char kVideoMedia[] = "asf_parse_video_media";
constexpr char kBitrate[] = "asf_parse_stream_bitrate_properties";
constexpr char kExtended[] = "asf_parse_extended_stream_properties_object";

// Stored in asf_stream::type and also compared with asf_codec::type when the public records are
// built, so these values must stay equal to the ones the codec list uses.
enum StreamKind : uint32_t { kVideo = 1, kAudio = 2 };

// The low seven bits of the flags word hold the stream number and bit 15 the encryption mark:
// 0x8002 is stream 2, encrypted.
constexpr uint16_t kStreamNumberMask = 0x7f;
constexpr uint16_t kEncryptedFlag = 0x8000;

// Replaces a text of a working record with a copy of `source` (or none).
void replace_text(char **slot, const char *source, int release_line, int copy_line) {
    // The old text is released before the copy is made, so `source` must not point into the text
    // held by the slot.
    qelasf::release_text(slot, kTag, release_line);
    if (source) *slot = slab_dstrdup(source, kTag, copy_line);
}

// Keeps a missing text missing. A non-null result is a separate allocation that belongs to the
// record it is stored in.
char *copy_text(const char *source, int line) { return source ? slab_dstrdup(source, kTag, line) : nullptr; }

// ---- stream properties: audio ------------------------------------------------------

constexpr uint32_t kAudioFormatMinimum = 18;  // WAVEFORMATEX up to its cbSize
// Two bytes less than the required minimum: cbSize must be present but is not decoded, and goes
// with the bytes skipped at the end.
constexpr uint32_t kAudioFieldsSize = 16;

// A failure here ends the audio format, not the object.
void parse_audio_media(FILE *stream, uint32_t *remaining, asf_stream &record) {
    // Filled by the read in the else branch alone. Both failures set rc and return before the
    // fields are decoded.
    uint8_t raw[kAudioFieldsSize];
    int rc;
    if (*remaining < kAudioFormatMinimum) {
        asf_log(kAudioMedia, kAudioTooSmallLog, ASF_LEVEL_ERROR, "parsing audio media failed: object size too small: %d",
                static_cast<int>(*remaining));
        rc = kAudioTooSmallCode;
    } else if ((rc = asf_read_bytes(stream, raw, sizeof raw, remaining)) != 0) {
        asf_log(kAudioMedia, kAudioReadLog, ASF_LEVEL_ERROR, "reading Audio Data failed (%d)", rc);
    }
    if (rc != 0) {
        asf_log(kAudioMedia, kAudioFailedLog, ASF_LEVEL_ERROR, "parsing audio media failed (%d)", rc);
        // Returning without a code lets parse_media report success. The record keeps its number,
        // type and encryption mark with the audio fields unchanged, and parse_stream_properties
        // skips the bytes still counted in *remaining.
        return;
    }
    using qelasf::load_le;
    record.format_tag = load_le<uint16_t>(raw + 0);
    record.channels = load_le<uint16_t>(raw + 2);
    record.samplerate = load_le<uint32_t>(raw + 4);
    // The format gives average bytes per second, so 16000 becomes 128000 bits per second. A rate
    // already set by another object is kept.
    if (record.bitrate == 0) record.bitrate = load_le<uint32_t>(raw + 8) * 8u;
    record.bits_per_sample = load_le<uint16_t>(raw + 14);
    // The name comes from the format tag through a lookup. A tag without a name leaves codec_name
    // empty, and any name from an earlier object for this stream is released.
    replace_text(&record.codec_name, asf_get_audiocodecname_by_cc(record.format_tag),
                 kAudioCodecNameReplaceReleaseLine, kAudioCodecNameCopyLine);
    qelasf::skip_rest(stream, remaining);
}

// ---- stream properties: video ------------------------------------------------------

constexpr uint32_t kBitmapInfoHeaderSize = 40;

// The fields used out of the 40 header bytes. `size` is the header's own claim about its length
// and can exceed 40, which skip_codec_data takes into account.
struct BitmapInfoHeader {
    uint32_t size, width, height;
    uint16_t bit_count;
    uint8_t compression[4];  // FourCC characters in file order
};

// Taking the array by reference with its bound makes the compiler insist on a full 40-byte buffer,
// so the fixed offsets stay inside it.
BitmapInfoHeader decode_bitmap_info(const uint8_t (&raw)[kBitmapInfoHeaderSize]) {
    using qelasf::load_le;
    BitmapInfoHeader h;
    h.size = load_le<uint32_t>(raw + 0);
    h.width = load_le<uint32_t>(raw + 4);
    h.height = load_le<uint32_t>(raw + 8);
    h.bit_count = load_le<uint16_t>(raw + 14);
    memcpy(h.compression, raw + 16, sizeof h.compression);
    return h;
}

// The FourCC text: the Compression ID bytes up to the first zero byte, at
// most four; its name from the built-in table.
void set_fourcc(asf_stream &record, const uint8_t (&compression)[4]) {
    // A second stream properties object with the same number reaches the same record, so earlier
    // texts are released before new ones are stored.
    qelasf::release_text(&record.fourcc, kTag, kVideoFourccReplaceReleaseLine);
    qelasf::release_text(&record.codec_name, kTag, kVideoCodecNameReplaceReleaseLine);
    constexpr size_t kFourccSize = 5;
    // Four characters and a terminator. The zeroed memory supplies the terminator, whatever number
    // of bytes is copied below.
    record.fourcc = static_cast<char *>(slab_dcalloc(1, kFourccSize, kTag, kVideoFourccAllocLine));
    // Running out of memory here is not reported as a failure: the stream goes on without a FourCC
    // or a codec name.
    if (!record.fourcc) return;
    const void *zero = memchr(compression, 0, sizeof compression);
    // The bytes 57 4D 56 33 contain no zero and give the four characters WMV3, while 57 4D 00 00
    // gives length 2 and the text WM.
    const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - compression) : 4;
    memcpy(record.fourcc, compression, length);
    record.codec_name = copy_text(asf_get_videocodecname_by_fourcc(record.fourcc), kVideoCodecNameCopyLine);
}

// An image size of 0 falls back on the encoded size, when that is at least 1.
uint32_t size_or_encoded(uint32_t size, const OwnedText &encoded) {
    if (size != 0 || !encoded) return size;
    // The encoded size is kept as decimal text. With a header size of 0 and the text "1920" the
    // result is 1920, and text that does not start with a number parses as 0 and leaves the size
    // at 0.
    const unsigned long value = strtoul(encoded.get(), nullptr, 10);
    return value >= 1 ? static_cast<uint32_t>(value) : size;
}

// Skips what follows the BITMAPINFOHEADER in the format data: first the rest
// of a header that says it is longer than 40 bytes (bounded by the format
// data), then anything else with a warning.
void skip_codec_data(FILE *stream, uint32_t header_size, uint32_t *format_remaining) {
    // Testing the length first keeps the unsigned subtraction from wrapping. A claimed length of
    // 40 or less adds nothing to skip.
    if (*format_remaining != 0 && header_size > kBitmapInfoHeaderSize) {
        const uint32_t extra = header_size - kBitmapInfoHeaderSize;
        // Takes the smaller of the two so that a false length cannot run past the object. With 20
        // bytes left and a claimed length of 52, 12 are skipped here and 8 go to the warning
        // below; with a claim of 100, all 20 are skipped here.
        const uint32_t skipped = extra < *format_remaining ? extra : *format_remaining;
        (void)asf_skip_bytes(stream, skipped);
        *format_remaining -= skipped;
    }
    if (*format_remaining != 0) {
        asf_log(kVideoMedia, kVideoRemainingLog, ASF_LEVEL_WARN, "remaining bytes in video media: %d",
                static_cast<int>(*format_remaining));
        qelasf::skip_rest(stream, format_remaining);
    }
}

// Reads the video format into the record; logs the failed step's message.
int read_video_format(FILE *stream, uint32_t *remaining, asf_stream &record, OwnedText &width, OwnedText &height) {
    // The encoded sizes are read as text into the caller's holders, which own them on the error
    // returns as well. They matter later only where the bitmap header gives a size of 0.
    int rc = asf_read_dword_string(stream, width.slot(), remaining);
    if (rc != 0) {
        asf_log(kVideoMedia, kVideoWidthLog, ASF_LEVEL_ERROR, "reading Encoded Image Width failed (%d)", rc);
        return rc;
    }
    if ((rc = asf_read_dword_string(stream, height.slot(), remaining)) != 0) {
        asf_log(kVideoMedia, kVideoHeightLog, ASF_LEVEL_ERROR, "reading Encoded Image Height failed (%d)", rc);
        return rc;
    }
    uint16_t format_size = 0;
    rc = qelasf::skip_field(stream, 1, remaining);  // Reserved Flags
    if (rc == 0) rc = read_le(stream, format_size, remaining);
    if (rc != 0) {
        asf_log(kVideoMedia, kVideoFormatSizeLog, ASF_LEVEL_ERROR, "reading Format Data Size failed (%d)", rc);
        return rc;
    }
    // The format data has to fill the rest of the object exactly. On a mismatch the rest is
    // skipped first, so the caller finds nothing left over to warn about.
    if (*remaining != format_size) {
        asf_log(kVideoMedia, kVideoFormatSizeMismatchLog, ASF_LEVEL_ERROR,
                "parsing video media failed: full_size (%u) != format_data_size (%u)", *remaining,
                static_cast<unsigned>(format_size));
        qelasf::skip_rest(stream, remaining);
        return kVideoFormatSizeMismatchCode;
    }
    // A second counter, starting from the format data size, takes over from here. The reads below
    // do not change *remaining, which is why it has to be cleared at the end.
    uint32_t format_remaining = format_size;
    uint8_t raw[kBitmapInfoHeaderSize];
    if ((rc = asf_read_bytes(stream, raw, sizeof raw, &format_remaining)) != 0) {
        asf_log(kVideoMedia, kVideoFormatDataLog, ASF_LEVEL_ERROR, "reading Format Data failed (%d)", rc);
        return rc;
    }
    // Nothing has been written to the record up to this point, so the failures above leave its
    // picture fields and texts as they were.
    const BitmapInfoHeader header = decode_bitmap_info(raw);
    set_fourcc(record, header.compression);
    record.width = size_or_encoded(header.width, width);
    record.height = size_or_encoded(header.height, height);
    record.bit_count = header.bit_count;
    skip_codec_data(stream, header.size, &format_remaining);
    *remaining = 0;  // the format data was the rest of the object
    return 0;
}

int parse_video_media(FILE *stream, uint32_t *remaining, asf_stream &record) {
    // The holders release their texts on both outcomes. The explicit resets below fix the order,
    // because locals are destroyed in reverse and the height would otherwise go first.
    OwnedText width(kTag, kVideoWidthTextReleaseLine), height(kTag, kVideoHeightTextReleaseLine);
    const int rc = read_video_format(stream, remaining, record, width, height);
    if (rc != 0) asf_log(kVideoMedia, kVideoFailedLog, ASF_LEVEL_ERROR, "parsing video media failed (%d)", rc);
    // The width text goes first, then the height text.
    width.reset(kVideoWidthTextReleaseLine);
    height.reset(kVideoHeightTextReleaseLine);
    return rc;
}

// ---- stream properties --------------------------------------------------------------

constexpr uint32_t kStreamTypeSize = 16;

// What parse_media needs from the fixed part of the object. After a successful read the number
// lies between 1 and 127.
struct StreamHeader {
    uint8_t type[kStreamTypeSize];
    uint32_t number;
    uint8_t encrypted;
};

// Stream Type, the skipped fields, Flags and Reserved; logs its failures.
int read_stream_header(FILE *stream, uint32_t *remaining, StreamHeader &header) {
    int rc = asf_read_bytes(stream, header.type, sizeof header.type, remaining);
    if (rc != 0) {
        asf_log(kProperties, kStreamTypeLog, ASF_LEVEL_ERROR, "reading Stream Type failed (%d)", rc);
        return rc;
    }
    uint16_t flags = 0;
    // The 32 bytes are a 16-byte GUID, an 8-byte time offset and two 4-byte lengths. With the type
    // before them and the flags and reserved bytes after, 54 bytes precede the media format.
    rc = qelasf::skip_field(stream, 32, remaining);  // Error Correction Type to Error Correction Data Length
    if (rc == 0) rc = read_le(stream, flags, remaining);
    if (rc != 0) {
        asf_log(kProperties, kStreamFlagsLog, ASF_LEVEL_ERROR, "reading Stream Flags failed (%d)", rc);
        return rc;
    }
    header.number = flags & kStreamNumberMask;
    header.encrypted = (flags & kEncryptedFlag) ? 1 : 0;
    // Checked before a record is looked up, so a stream properties object numbered 0 never adds an
    // entry to the list.
    if (header.number == 0) {
        asf_log(kProperties, kStreamNumberLog, ASF_LEVEL_ERROR, "found invalid stream_numnber: %d",
                static_cast<int>(header.number));
        return kStreamNumberCode;
    }
    // The reserved bytes follow the number's check; an object too short for
    // them fails like the Flags read.
    if ((rc = qelasf::skip_field(stream, 4, remaining)) != 0) {
        asf_log(kProperties, kStreamFlagsLog, ASF_LEVEL_ERROR, "reading Stream Flags failed (%d)", rc);
        return rc;
    }
    return 0;
}

int parse_media(FILE *stream, uint32_t *remaining, StreamTable &streams, const StreamHeader &header) {
    const uint32_t media = asf_getobjecttype(header.type);
    // Leaves before a record is created and reports success. The unread format stays counted in
    // *remaining, and the caller warns about it and skips it.
    if (media != ASF_OBJ_AUDIO_MEDIA && media != ASF_OBJ_VIDEO_MEDIA) return 0;  // not a stream we report
    const bool audio = media == ASF_OBJ_AUDIO_MEDIA;
    // The record may already exist because a bitrate or extended properties object came first. The
    // fields those objects filled are kept, and this object adds its own.
    asf_stream *record = streams.find_or_create(header.number);
    if (!record) {
        asf_log(kProperties, audio ? kAudioStreamLog : kVideoStreamLog, ASF_LEVEL_ERROR, "asf_get_stream_by_number failed");
        return audio ? kAudioStreamCode : kVideoStreamCode;
    }
    record->type = audio ? kAudio : kVideo;
    record->encrypted = header.encrypted;
    if (audio) {
        // Audio and video differ on failure: broken audio data still counts as success, while a
        // video error is returned and, inside a header walk, ends the walk.
        parse_audio_media(stream, remaining, *record);
        return 0;
    }
    const int rc = parse_video_media(stream, remaining, *record);
    if (rc != 0) asf_log(kProperties, kVideoMediaFailedLog, ASF_LEVEL_ERROR, "asf_parse_video_media failed (%d)", rc);
    return rc;
}

// ---- stream bitrate properties ---------------------------------------------------------

int read_bitrate_records(FILE *stream, uint32_t *remaining, StreamTable &streams) {
    uint16_t count = 0;
    int rc = read_le(stream, count, remaining);
    if (rc != 0) {
        asf_log(kBitrate, kBitrateCountLog, ASF_LEVEL_ERROR, "reading Bitrate Records Count failed (%d)", rc);
        return rc;
    }
    // An entry takes six bytes, two of flags and four of bitrate. A count larger than the data
    // makes one of the reads fail, and entries handled before that keep their effect.
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t flags = 0;
        uint32_t bitrate = 0;
        if ((rc = read_le(stream, flags, remaining)) != 0) {
            asf_log(kBitrate, kBitrateFlagsLog, ASF_LEVEL_ERROR, "reading Stream Flags failed (%d)", rc);
            return rc;
        }
        if ((rc = read_le(stream, bitrate, remaining)) != 0) {
            asf_log(kBitrate, kBitrateValueLog, ASF_LEVEL_ERROR, "reading Stream Bitrate failed (%d)", rc);
            return rc;
        }
        // A rate of 0 carries no information, so it does not create a record for a stream that
        // nothing else has mentioned.
        if (bitrate == 0) continue;
        asf_stream *record = streams.find_or_create(flags & kStreamNumberMask);
        if (!record) {
            asf_log(kBitrate, kBitrateStreamLog, ASF_LEVEL_WARN, "asf_get_stream_by_number failed");
            // A record that cannot be allocated costs one bitrate and a warning. The other stream
            // parsers return an error in that case.
            continue;
        }
        // Fills a gap only. A rate already taken from the audio format or the extended properties
        // stays.
        if (record->bitrate == 0) record->bitrate = bitrate;
    }
    return 0;
}

// ---- extended stream properties ---------------------------------------------------------

constexpr double kTicksPerSecond = 10000000.0;

// Times are in units of 100 nanoseconds. 333667 is 0.0333667 seconds, or 29.97 frames per second,
// and the cast cuts that to 29. The caller must keep 0 out, since it would lead to a division by
// zero.
uint32_t frames_per_second(uint64_t time_per_frame) {
    const double seconds = static_cast<double>(static_cast<float>(time_per_frame)) / kTicksPerSecond;
    return static_cast<uint32_t>(1.0 / seconds);
}

int read_times(FILE *stream, uint32_t *remaining) {
    // The values are dropped, but reading them separately gives each its own error message and
    // moves the stream on to the data bitrate.
    uint64_t start_time = 0, end_time = 0;  // not used
    int rc = read_le(stream, start_time, remaining);
    if (rc != 0) {
        asf_log(kExtended, kExtStartTimeLog, ASF_LEVEL_ERROR, "reading Start Time failed (%d)", rc);
        return rc;
    }
    if ((rc = read_le(stream, end_time, remaining)) != 0)
        asf_log(kExtended, kExtEndTimeLog, ASF_LEVEL_ERROR, "reading End Time failed (%d)", rc);
    return rc;
}

// From the skipped buffer fields to Average Time Per Frame: the stream's
// bit rate and frame rate.
int read_stream_timing(FILE *stream, uint32_t *remaining, StreamTable &streams, uint32_t data_bitrate) {
    uint16_t number = 0;
    // Seven 4-byte fields make up the 28 bytes.
    int rc = qelasf::skip_field(stream, 28, remaining);  // buffer sizes, alternates, maximum object size, flags
    if (rc == 0) rc = read_le(stream, number, remaining);
    if (rc != 0) {
        asf_log(kExtended, kExtStreamNumberLog, ASF_LEVEL_ERROR, "reading Stream Number failed (%d)", rc);
        return rc;
    }
    // The number is used as a full 16-bit value, without the 7-bit mask that applies to the flags
    // words elsewhere.
    asf_stream *record = streams.find_or_create(number);
    if (!record) {
        asf_log(kExtended, kExtStreamLog, ASF_LEVEL_ERROR, "asf_get_stream_by_number failed");
        return kExtStreamCode;
    }
    // Overwrites unconditionally, whereas the audio format and the bitrate records fill in a rate
    // only where there is none. A non-zero data bitrate therefore wins whichever object comes
    // first.
    record->bitrate = data_bitrate;
    uint64_t time_per_frame = 0;
    rc = qelasf::skip_field(stream, 2, remaining);  // Stream Language ID Index
    if (rc == 0) rc = read_le(stream, time_per_frame, remaining);
    if (rc != 0) {
        asf_log(kExtended, kExtFrameTimeLog, ASF_LEVEL_ERROR, "reading Average Time Per Frame failed (%d)", rc);
        return rc;
    }
    // The guard keeps 0 away from the division and leaves the frame rate as it was.
    if (time_per_frame != 0) record->framerate = frames_per_second(time_per_frame);
    return 0;
}

// Hands the code back unchanged so that a caller can log and return in one statement.
int extended_failed(int rc) {
    asf_log(kExtended, kExtFailedLog, ASF_LEVEL_ERROR, "parsing extended stream properties object failed (%d)", rc);
    return rc;
}

// ---- public stream records -----------------------------------------------------------

template <class Record>
Record *new_public_record(int alloc_line, const char *function, int failed_log) {
    Record *record = qelasf::alloc_zeroed<Record>(kTag, alloc_line);
    // Callers get null after the message and leave the stream out of the public list; there is no
    // error code for it.
    if (!record) asf_log(function, failed_log, ASF_LEVEL_ERROR, "calloc failed");
    return record;
}

// The codec entry at a stream's position in the codec list, or none.
const asf_codec *codec_at(const asf_codec *codecs, uint32_t position) {
    // Position 0 is the head. The loop also ends when the list does, so position 2 in a list of
    // two entries gives null.
    for (; codecs && position > 0; --position) codecs = codecs->next;
    return codecs;
}

}  // namespace

// ---- the working stream list --------------------------------------------------------------

qelasf::StreamTable::StreamTable(asf_stream **head) : head_(head), tail_(head) {
    // The list need not be empty: the exported parsers build a new table for each call over
    // whatever earlier calls left there.
    for (asf_stream *s = *head; s; s = s->next) ++count_;
    if (count_ >= kIndexFrom) build_index();
}

qelasf::StreamTable::~StreamTable() {
    // Goes by the count and not by indexed_, because an index that was given up half-way has
    // cleared indexed_ but still holds pages. The stream records belong to the list and are not
    // released here.
    if (count_ < kIndexFrom) return;  // no index was ever built, so no page was taken
    for (asf_stream **&page : pages_) release(page, kTag, kIndexPageReleaseLine);
}

asf_stream *qelasf::StreamTable::find(uint32_t number) {
    // While indexed_ is set, the index covers all records in the list, so an empty page or slot
    // proves that the number is absent. The high bits select the page and the low bits the slot. A
    // number outside the range is looked for in the list instead.
    if (indexed_ && number < kPageSize * kPageCount) {
        asf_stream **page = pages_[number >> kPageBits];
        return page ? page[number & (kPageSize - 1)] : nullptr;
    }
    for (asf_stream *s = *head_; s; s = s->next)
        if (s->number == number) return s;
    return nullptr;
}

void qelasf::StreamTable::index(asf_stream *record) {
    if (record->number >= kPageSize * kPageCount) {
        // One record outside the range is enough to give up the index, since a lookup that trusted
        // it would otherwise miss that record. Results stay the same, but the search becomes
        // linear.
        indexed_ = false;  // cannot be indexed: searched from the head from now on
        return;
    }
    // A reference into the page table, so a page allocated on the next line is stored there for
    // later lookups and for the destructor.
    asf_stream **&page = pages_[record->number >> kPageBits];
    if (!page) page = static_cast<asf_stream **>(slab_dcalloc(kPageSize, sizeof *page, kTag, kIndexPageAllocLine));
    if (!page) {
        indexed_ = false;  // no memory for the index: searched from the head from now on
        return;
    }
    page[record->number & (kPageSize - 1)] = record;
}

void qelasf::StreamTable::build_index() {
    // Set before the loop because index() clears it when a record cannot be entered. The loop
    // condition then stops the work at once.
    indexed_ = true;
    for (asf_stream *s = *head_; s && indexed_; s = s->next) index(s);
}

asf_stream *qelasf::StreamTable::find_or_create(uint32_t number) {
    // Searching first is what keeps two records with the same number from being appended. Null is
    // returned only when memory runs out.
    if (asf_stream *found = find(number)) return found;
    asf_stream *record = alloc_zeroed<asf_stream>(kTag, kWorkingAllocLine);
    if (!record) {
        asf_log("asf_get_stream_by_number", kWorkingAllocFailedLog, ASF_LEVEL_ERROR, "calloc failed");
        return nullptr;
    }
    // The number must be in place before index() is called, since that is where the page and slot
    // come from.
    record->number = number;
    tail_.append(record);
    ++count_;
    // Short lists are searched directly, and the index is built when the count reaches kIndexFrom.
    // The count only grows, so this equality holds at most once and an index that was given up is
    // not tried again.
    if (indexed_)
        index(record);
    else if (count_ == kIndexFrom)
        build_index();
    return record;
}

// ---- internal forms ---------------------------------------------------------------------

int qelasf::parse_stream_properties(FILE *stream, uint32_t size, StreamTable &streams) {
    uint32_t remaining = size;
    StreamHeader header;
    int rc = read_stream_header(stream, &remaining, header);
    if (rc == 0) {
        rc = parse_media(stream, &remaining, streams, header);
        // Checked whether or not the media parser succeeded, so a failure there still gets its
        // leftover bytes skipped. A failure in the fixed header returns without this step.
        if (remaining != 0) {
            asf_log(kProperties, kPropertiesRemainingLog, ASF_LEVEL_WARN, "remaining bytes in stream properties: %u",
                    remaining);
            skip_rest(stream, &remaining);
        }
        if (rc == 0) return 0;
    }
    asf_log(kProperties, kPropertiesFailedLog, ASF_LEVEL_ERROR, "parsing stream properties failed (%d)", rc);
    return rc;
}

int qelasf::parse_stream_bitrate_properties(FILE *stream, uint32_t size, StreamTable &streams) {
    uint32_t remaining = size;
    int rc;
    // Two bytes are the least that can hold the record count. A count of 0 is then valid and leads
    // to success without touching the list.
    if (size < 2) {
        asf_log(kBitrate, kBitrateTooSmallLog, ASF_LEVEL_ERROR,
                "parsing stream bitrate properties failed: object size too small: %u", size);
        rc = kBitrateTooSmallCode;
    } else {
        rc = read_bitrate_records(stream, &remaining, streams);
    }
    if (rc != 0) {
        asf_log(kBitrate, kBitrateFailedLog, ASF_LEVEL_ERROR, "parsing stream bitrate properties failed (%d)", rc);
        return rc;
    }
    // Reached after success only. Bytes behind the counted entries are tolerated with a warning
    // and skipped, which leaves the stream where the next object starts.
    if (remaining != 0) {
        asf_log(kBitrate, kBitrateRemainingLog, ASF_LEVEL_WARN, "remaining bytes in stream bitrate properties: %u",
                remaining);
        skip_rest(stream, &remaining);
    }
    return 0;
}

int qelasf::parse_extended_stream_properties(FILE *stream, uint32_t size, StreamTable &streams) {
    uint32_t remaining = size;
    int rc = read_times(stream, &remaining);
    if (rc != 0) return extended_failed(rc);
    uint32_t data_bitrate = 0;
    if ((rc = read_le(stream, data_bitrate, &remaining)) != 0) {
        asf_log(kExtended, kExtDataBitrateLog, ASF_LEVEL_ERROR, "reading Data Bitrate failed (%d)", rc);
        return rc;
    }
    // The bitrate is read before the stream number in this object, so it is carried along until
    // read_stream_timing knows which record it belongs to.
    if ((rc = read_stream_timing(stream, &remaining, streams, data_bitrate)) != 0) return extended_failed(rc);
    // The fields read so far take 60 bytes. A stream properties object embedded in the rest is
    // passed over and does not update the stream list.
    skip_rest(stream, &remaining);  // names, payload extension systems, embedded stream properties
    return 0;
}

void qelasf::add_video_stream(ListTail<asf_videostream> &list, const asf_stream &s, const asf_codec *entry) {
    asf_videostream *v = new_public_record<asf_videostream>(kVideoAllocLine, "asf_add_video_stream", kVideoAllocFailedLog);
    if (!v) return;
    v->number = s.number;
    v->encrypted = s.encrypted;
    v->bitrate = s.bitrate;
    v->width = s.width;
    v->height = s.height;
    v->bit_count = s.bit_count;
    v->framerate = s.framerate;
    // The texts are copied, so the public record remains valid after the working stream list and
    // the codec list have been freed.
    v->fourcc = copy_text(s.fourcc, kVideoFourccDupLine);
    v->codec_name = copy_text(s.codec_name, kVideoCodecNameDupLine);
    // The entry was chosen by its position in the codec list, not by a stream number, so its type
    // is checked before anything is taken from it. An entry of the other kind, or none, leaves its
    // name and the bitrate mode empty.
    if (entry && entry->type == kVideo) {
        v->codec_entry_name = copy_text(entry->name, kVideoEntryNameDupLine);
        // The stream's own rate has priority, and the codec entry supplies one only where the
        // stream has 0.
        if (v->bitrate == 0) v->bitrate = entry->bitrate;
        v->bitrate_mode = copy_text(entry->bitrate_mode, kVideoModeDupLine);
    }
    list.append(v);
}

void qelasf::add_audio_stream(ListTail<asf_audiostream> &list, const asf_stream &s, const asf_codec *entry) {
    asf_audiostream *a = new_public_record<asf_audiostream>(kAudioAllocLine, "asf_add_audio_stream", kAudioAllocFailedLog);
    // Without memory the stream is missing from the public list, and the function has no way to
    // tell its caller.
    if (!a) return;
    a->number = s.number;
    a->encrypted = s.encrypted;
    a->bitrate = s.bitrate;
    a->format_tag = s.format_tag;
    a->channels = s.channels;
    a->samplerate = s.samplerate;
    a->bits_per_sample = s.bits_per_sample;
    a->codec_name = copy_text(s.codec_name, kAudioCodecNameDupLine);
    if (entry && entry->type == kAudio) {
        a->codec_entry_name = copy_text(entry->name, kAudioEntryNameDupLine);
        if (a->bitrate == 0) a->bitrate = entry->bitrate;
        // These fallbacks also serve a stream whose audio format could not be read: its sample
        // rate and channel count are still 0, and a matching codec entry fills them in.
        if (a->samplerate == 0) a->samplerate = entry->samplerate;
        if (a->channels == 0) a->channels = entry->channels;
        a->bitrate_mode = copy_text(entry->bitrate_mode, kAudioModeDupLine);
    }
    // Appending at the tail keeps the public records in the order in which the streams were added.
    list.append(a);
}

// ---- exported forms ----------------------------------------------------------------------

extern "C" {

QELASF_API int asf_parse_stream_properties(FILE *stream, uint32_t size, asf_stream **streams) {
    // A table that lives for this call only. New records are linked into the caller's list, so
    // they remain after the table and its index pages are gone.
    StreamTable table(streams);
    return qelasf::parse_stream_properties(stream, size, table);
}

QELASF_API int asf_parse_stream_bitrate_properties(FILE *stream, uint32_t size, asf_stream **streams) {
    StreamTable table(streams);
    return qelasf::parse_stream_bitrate_properties(stream, size, table);
}

QELASF_API int asf_parse_extended_stream_properties_object(FILE *stream, uint32_t size, asf_stream **streams) {
    StreamTable table(streams);
    return qelasf::parse_extended_stream_properties(stream, size, table);
}

QELASF_API int asf_find_encrypted_stream(const asf_stream *head) {
    // Looks at all stream records, whatever their type, and stops at the first marked one. An
    // empty list gives 0.
    for (; head; head = head->next)
        if (head->encrypted) return 1;
    return 0;
}

QELASF_API void asf_add_video_stream(asf_videostream **list, const asf_stream *stream, const asf_codec *codecs,
                                     uint32_t position) {
    qelasf::ListTail<asf_videostream> tail(list);
    // The position is resolved to a codec entry here, so the caller has to count streams in the
    // same order as the codec list.
    qelasf::add_video_stream(tail, *stream, codec_at(codecs, position));
}

QELASF_API void asf_add_audio_stream(asf_audiostream **list, const asf_stream *stream, const asf_codec *codecs,
                                     uint32_t position) {
    qelasf::ListTail<asf_audiostream> tail(list);
    // A position beyond the codec list yields a null entry, and the record is then built from the
    // stream alone.
    qelasf::add_audio_stream(tail, *stream, codec_at(codecs, position));
}

QELASF_API void asf_free_stream_list(asf_stream *head) {
    while (head) {
        // The link is saved first because the record that holds it is freed before the loop moves
        // on. A null head frees nothing.
        asf_stream *next = head->next;
        // The record owns both texts, so they go before the memory that holds their pointers.
        qelasf::release(head->codec_name, kTag, kWorkingCodecNameReleaseLine);
        qelasf::release(head->fourcc, kTag, kWorkingFourccReleaseLine);
        slab_cbcontext_free(head, kTag, kWorkingReleaseLine);
        head = next;
    }
}

QELASF_API void asf_free_videostream_list(asf_videostream *head) {
    while (head) {
        asf_videostream *next = head->next;
        // The four texts are the copies made in add_video_stream. They belong to this record
        // alone, so freeing this list does not affect the working streams or the codec list.
        qelasf::release(head->fourcc, kTag, kVideoFourccReleaseLine);
        qelasf::release(head->codec_name, kTag, kVideoCodecNameReleaseLine);
        qelasf::release(head->codec_entry_name, kTag, kVideoEntryNameReleaseLine);
        qelasf::release(head->bitrate_mode, kTag, kVideoModeReleaseLine);
        slab_cbcontext_free(head, kTag, kVideoReleaseLine);
        head = next;
    }
}

QELASF_API void asf_free_audiostream_list(asf_audiostream *head) {
    while (head) {
        asf_audiostream *next = head->next;
        // One text fewer than a video record, because audio streams have a numeric format tag in
        // place of a FourCC.
        qelasf::release(head->codec_name, kTag, kAudioCodecNameReleaseLine);
        qelasf::release(head->codec_entry_name, kTag, kAudioEntryNameReleaseLine);
        qelasf::release(head->bitrate_mode, kTag, kAudioModeReleaseLine);
        slab_cbcontext_free(head, kTag, kAudioReleaseLine);
        head = next;
    }
}

}  // extern "C"
