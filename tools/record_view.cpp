/*
 * Turns the file, video and audio parts of a qelasf record into ordered rows of key, label, typed
 * value and optional unit. The type stored in a row's variant tells a consumer how to show the
 * value, so formatting stays out of these tables. The builders keep no state and copy no text:
 * Text rows borrow pointers from the record, which must outlive the rows. A separate mapping puts
 * status codes into words.
 */
#include "record_view.h"

namespace qelasf_info {

namespace {

// The call widens a member to exactly one alternative of Value; a narrower unsigned member passed
// bare could match both integer alternatives and fail to compile.
std::int64_t sig(std::int64_t v) { return v; }
std::uint64_t num(std::uint64_t v) { return v; }
// Any nonzero number counts as set, so 1 and 2 both give true.
Flag flag(unsigned v) { return Flag{v != 0}; }

} // namespace

std::vector<Field> fileinfo_fields(const asf_fileinfo &info)
{
    return {
        {"file_size", "size", sig(info.file_size), "bytes"},
        {"duration", "duration", num(info.duration), "s"},
        {"creation_date", "creation date", Text{info.creation_date}},
        {"creation_time", "creation time", Text{info.creation_time}},
        {"max_bitrate", "max bit rate", num(info.max_bitrate), "bit/s"},
        {"avg_bitrate", "average bit rate", num(info.avg_bitrate), "bit/s"},
        {"broadcast", "broadcast", flag(info.broadcast)},
        {"seekable", "seekable", flag(info.seekable)},
        {"encrypted", "encrypted", flag(info.encrypted)},
        {"bitrate_mode", "bit rate mode", Text{info.bitrate_mode}},
    };
}

std::vector<Field> video_fields(const asf_videostream &stream)
{
    return {
        {"number", "number", num(stream.number)},
        {"fourcc", "fourcc", Text{stream.fourcc}},
        {"codec_name", "codec name", Text{stream.codec_name}},
        {"codec_entry_name", "codec entry name", Text{stream.codec_entry_name}},
        {"width", "width", num(stream.width), "px"},
        {"height", "height", num(stream.height), "px"},
        {"bit_count", "bit count", num(stream.bit_count), "bits"},
        {"framerate", "frame rate", num(stream.framerate), "fps"},
        {"bitrate", "bit rate", num(stream.bitrate), "bit/s"},
        {"bitrate_mode", "bit rate mode", Text{stream.bitrate_mode}},
        {"encrypted", "encrypted", flag(stream.encrypted)},
    };
}

std::vector<Field> audio_fields(const asf_audiostream &stream)
{
    // The format tag has its own type instead of going through num(), so 353 prints as 0x0161
    // (353) and not as a bare number.
    return {
        {"number", "number", num(stream.number)},
        {"format_tag", "format tag", FormatTag{stream.format_tag}},
        {"codec_name", "codec name", Text{stream.codec_name}},
        {"codec_entry_name", "codec entry name", Text{stream.codec_entry_name}},
        {"channels", "channels", num(stream.channels)},
        {"samplerate", "sample rate", num(stream.samplerate), "Hz"},
        {"bits_per_sample", "bits per sample", num(stream.bits_per_sample)},
        {"bitrate", "bit rate", num(stream.bitrate), "bit/s"},
        {"bitrate_mode", "bit rate mode", Text{stream.bitrate_mode}},
        {"encrypted", "encrypted", flag(stream.encrypted)},
    };
}

std::string_view status_text(int status)
{
    switch (status) {
    case QELASF_OK: return "ok";
    case QELASF_ERR_NOMEM: return "out of memory";
    case QELASF_ERR_NOFILE: return "cannot open the file";
    case QELASF_ERR_PARAM: return "bad parameter";
    case QELASF_ERR_PARSE: return "cannot read the ASF header";
    // Catches every code without a case above, so the result is never empty.
    default: return "unknown error";
    }
}

} // namespace qelasf_info
