// File properties object: creation date, duration, flags and bit rates.
#include <time.h>

#include "qelasf_support.h"

namespace {

constexpr char kTag[] = "qelasf_fileprop";
constexpr char kFunction[] = "asf_parse_file_properties";

// Sites of this source.
constexpr int kReadFailedLog = 70;
constexpr int kDateAllocLine = 112;
constexpr int kTimeAllocLine = 113;
constexpr int kRemainingLog = 132;
// A second file properties object replaces the texts of the first.
constexpr int kDateReplaceReleaseLine = 110;
constexpr int kTimeReplaceReleaseLine = 111;

constexpr uint32_t kFileIdSize = 16;
constexpr uint32_t kFieldsSize = 64;  // File Size to Maximum Bitrate
constexpr size_t kDateSize = 11;      // "YYYY-MM-DD" and the terminator
constexpr size_t kTimeSize = 9;       // "HH:MM:SS" and the terminator

constexpr uint64_t kTicksPerSecond = 10000000;    // 100-ns units
constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr int kLastYear = 9999;  // the last year with four digits

constexpr uint32_t kFlagBroadcast = 1u << 0;
constexpr uint32_t kFlagSeekable = 1u << 1;

struct FileProperties {
    uint64_t file_size, creation_date, packets, play_duration, send_duration, preroll;
    uint32_t flags, min_packet_size, max_packet_size, max_bitrate;
};

FileProperties decode(const uint8_t (&raw)[kFieldsSize]) {
    using qelasf::load_le;
    FileProperties p;
    p.file_size = load_le<uint64_t>(raw + 0);
    p.creation_date = load_le<uint64_t>(raw + 8);
    p.packets = load_le<uint64_t>(raw + 16);
    p.play_duration = load_le<uint64_t>(raw + 24);
    p.send_duration = load_le<uint64_t>(raw + 32);
    p.preroll = load_le<uint64_t>(raw + 40);
    p.flags = load_le<uint32_t>(raw + 48);
    p.min_packet_size = load_le<uint32_t>(raw + 52);
    p.max_packet_size = load_le<uint32_t>(raw + 56);
    p.max_bitrate = load_le<uint32_t>(raw + 60);
    return p;
}

// Three zero-padded fields joined by `separator` and terminated, the first
// `first_width` digits wide and the others two: "YYYY-MM-DD" (kDateSize
// bytes) and "HH:MM:SS" (kTimeSize bytes). The year is 1600 to 9999 here (1601
// at the earliest in UTC), so every field has its fixed width.
void write_fields(char *out, unsigned first, int first_width, char separator, unsigned second, unsigned third) {
    using qelasf::put_digits;
    char *p = put_digits(out, first, first_width);
    *p++ = separator;
    p = put_digits(p, second, 2);
    *p++ = separator;
    p = put_digits(p, third, 2);
    *p = '\0';
}

// Local date and time texts of a creation date in 100-ns units since 1601.
// Seconds since 1970 are worked out in 64 bits, so dates after 2038 and
// before 1970 read as themselves; a date that time_t cannot hold, or whose
// year has more than four digits (the text has room for "YYYY-MM-DD" only),
// gives none.
void set_creation_texts(asf_fileinfo *info, uint64_t creation_date) {
    const int64_t seconds = static_cast<int64_t>(creation_date / kTicksPerSecond) - kSecondsFrom1601To1970;
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return;
    struct tm tm;
    if (!localtime_r(&t, &tm)) return;
    if (tm.tm_year > kLastYear - 1900) return;
    info->creation_date = static_cast<char *>(slab_dcalloc(1, kDateSize, kTag, kDateAllocLine));
    info->creation_time = static_cast<char *>(slab_dcalloc(1, kTimeSize, kTag, kTimeAllocLine));
    const auto field = [](int v) { return static_cast<unsigned>(v); };
    if (info->creation_date)
        write_fields(info->creation_date, field(tm.tm_year + 1900), 4, '-', field(tm.tm_mon + 1), field(tm.tm_mday));
    if (info->creation_time)
        write_fields(info->creation_time, field(tm.tm_hour), 2, ':', field(tm.tm_min), field(tm.tm_sec));
}

// Play time less preroll in milliseconds; 0 when the preroll is larger.
uint64_t play_milliseconds(const FileProperties &p) {
    const uint64_t play = p.play_duration / kTicksPerMillisecond;
    return play > p.preroll ? play - p.preroll : 0;
}

// Single-precision quotient to unsigned 32 bits, defined for every value:
// 2^32 or more (or infinite) saturates, a negative quotient wraps like a
// 32-bit two's complement number.
uint32_t to_u32(float value) {
    if (value != value) return 0;
    if (value >= 4294967296.0f) return 4294967295u;
    if (value >= 0.0f) return static_cast<uint32_t>(value);
    if (value < -2147483648.0f) return 2147483648u;
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

uint32_t average_bitrate(int64_t file_size, const FileProperties &p) {
    // The same single-precision value as converting file_size * 8, without
    // the 64-bit product that could overflow (scaling by 8 is exact).
    const float bits = static_cast<float>(file_size) * 8.0f;
    const float play = static_cast<float>(p.play_duration / kTicksPerMillisecond);
    const float preroll = static_cast<float>(p.preroll);
    const float seconds = (play - preroll) / 1000.0f;
    return to_u32(bits / seconds);
}

}  // namespace

extern "C" {

QELASF_API int asf_parse_file_properties(FILE *stream, uint32_t size, asf_fileinfo *info) {
    uint32_t remaining = size;
    uint8_t raw[kFieldsSize];
    int rc = 0;
    if (remaining < kFileIdSize) {
        rc = qelasf::read_code::kCounterTooSmall;  // too short for the File ID
    } else {
        rc = asf_skip_bytes(stream, kFileIdSize);
        if (rc != 0) return rc;
        remaining -= kFileIdSize;
        rc = asf_read_bytes(stream, raw, sizeof raw, &remaining);
    }
    if (rc != 0) {
        asf_log(kFunction, kReadFailedLog, ASF_LEVEL_ERROR, "reading file properties failed (%d)", rc);
        return rc;
    }
    FileProperties p = decode(raw);
    info->broadcast = (p.flags & kFlagBroadcast) ? 1 : 0;
    info->seekable = (p.flags & kFlagSeekable) ? 1 : 0;
    if (info->broadcast) {
        // A live broadcast knows none of these yet.
        p.file_size = p.creation_date = p.packets = p.play_duration = p.send_duration = 0;
        p.min_packet_size = p.max_packet_size = 0;
    }
    if (p.creation_date != 0) {
        qelasf::release_text(&info->creation_date, kTag, kDateReplaceReleaseLine);
        qelasf::release_text(&info->creation_time, kTag, kTimeReplaceReleaseLine);
        set_creation_texts(info, p.creation_date);
    }
    info->max_bitrate = p.max_bitrate;
    if (p.play_duration != 0) info->duration = static_cast<uint32_t>(play_milliseconds(p) / 1000);
    if (info->file_size > 0 && info->duration != 0) info->avg_bitrate = average_bitrate(info->file_size, p);
    if (remaining != 0) {
        asf_log(kFunction, kRemainingLog, ASF_LEVEL_WARN, "remaining bytes in header extension object: %d",
                static_cast<int>(remaining));
        qelasf::skip_rest(stream, &remaining);
    }
    return 0;
}

}  // extern "C"
