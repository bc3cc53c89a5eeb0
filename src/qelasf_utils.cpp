// Reading primitives, typed value readers and the genre table.
#include <sys/stat.h>

#include "qelasf_support.h"

namespace {

constexpr char kTag[] = "qelasf_utils";

// Sites of this source: log lines, allocation and release lines, codes.
constexpr int kSetstringDupLine = 183;
constexpr int kSkipFailedLog = 208;
constexpr int kSkipFailedCode = -209;

constexpr int kWcharEmptyDupLine = 231;
constexpr int kWcharEmptyDupCode = -233;
constexpr int kWcharCounterCode = -237;
constexpr int kWcharBufferAllocLine = 239;
constexpr int kWcharBufferAllocCode = -241;
constexpr int kWcharReadFailedLog = 244;
constexpr int kWcharReadFailedReleaseLine = 245;
constexpr int kWcharBufferReleaseLine = 257;

constexpr int kArrayAllocLine = 264;
constexpr int kArrayAllocCode = -266;
constexpr int kArrayReadFailedLog = 269;
constexpr int kArrayReadFailedReleaseLine = 270;

// Lengths up to this many bytes are read without asking how large the file
// is; longer ones are checked against the bytes the file still holds first.
constexpr uint32_t kUncheckedLength = 4096;

// The three number readers differ only in these facts; each writes its value
// in unsigned decimal.
template <class T>
struct NumberText;
template <>
struct NumberText<uint64_t> {
    static constexpr const char *function = "asf_read_qword_string";
    static constexpr int read_failed_log = 280;
    static constexpr int alloc_line = 285;
    static constexpr size_t alloc_size = 21;  // 20 digits and the terminator
    static constexpr int alloc_code = -287;
};
template <>
struct NumberText<uint32_t> {
    static constexpr const char *function = "asf_read_dword_string";
    static constexpr int read_failed_log = 298;
    static constexpr int alloc_line = 303;
    static constexpr size_t alloc_size = 20;
    static constexpr int alloc_code = -305;
};
template <>
struct NumberText<uint16_t> {
    static constexpr const char *function = "asf_read_word_string";
    static constexpr int read_failed_log = 316;
    static constexpr int alloc_line = 321;
    static constexpr size_t alloc_size = 20;
    static constexpr int alloc_code = -323;
};

template <class T>
int read_number_string(FILE *stream, char **slot, uint32_t *remaining) {
    using Text = NumberText<T>;
    T value = 0;
    const int rc = qelasf::read_le(stream, value, remaining);
    if (rc != 0) {
        asf_log(Text::function, Text::read_failed_log, ASF_LEVEL_ERROR, "asf_read_bytes failed (%d)", rc);
        return rc;
    }
    *slot = static_cast<char *>(slab_dcalloc(1, Text::alloc_size, kTag, Text::alloc_line));
    if (!*slot) return Text::alloc_code;
    qelasf::format_decimal(*slot, Text::alloc_size, value);  // "%llu", "%lu" or "%u"
    return 0;
}

// Reads and drops up to `length` bytes; returns how many are left when a read
// error stops it. The end of the file is not an error: a skip past the end
// succeeds, as a seek would, and the next read meets the end.
uint32_t discard(FILE *stream, uint32_t length) {
    char scratch[512];
    while (length > 0) {
        const size_t want = length < sizeof scratch ? length : sizeof scratch;
        const size_t got = fread(scratch, 1, want, stream);
        length -= static_cast<uint32_t>(got);
        if (got < want) {
            if (!ferror(stream)) return 0;
            clearerr(stream);
            break;
        }
    }
    return length;
}

template <class T>
void swap_in_place(T *value) {
    uint8_t bytes[sizeof(T)];
    memcpy(bytes, value, sizeof bytes);
    T v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | bytes[i]);
    *value = v;
}

constexpr const char *kGenreNames[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson",
    "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
};
constexpr uint32_t kGenreCount = sizeof kGenreNames / sizeof kGenreNames[0];
static_assert(kGenreCount == 126);
constexpr uint32_t kGenreOther = 12;

}  // namespace

bool qelasf::file_holds(FILE *stream, uint32_t length) {
    if (length <= kUncheckedLength) return true;
    const int fd = fileno(stream);
    struct stat64 st;
    if (fd < 0 || fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;  // cannot tell
    const off64_t position = ftello64(stream);
    if (position < 0) return true;
    return position <= st.st_size && static_cast<uint64_t>(st.st_size - position) >= length;
}

extern "C" {

QELASF_API void swap_bytes_u16(uint16_t *value) { swap_in_place(value); }
QELASF_API void swap_bytes_u32(uint32_t *value) { swap_in_place(value); }
QELASF_API void swap_bytes_u64(uint64_t *value) { swap_in_place(value); }

QELASF_API void asf_setstring(char **slot, const char *source) {
    if (source) *slot = slab_dstrdup(source, kTag, kSetstringDupLine);
}

QELASF_API int asf_read_bytes(FILE *stream, void *buffer, uint32_t length, uint32_t *remaining) {
    if (*remaining < length) return qelasf::read_code::kCounterTooSmall;
    if (fread(buffer, 1, length, stream) < length) return qelasf::read_code::kShortRead;
    *remaining -= length;
    return 0;
}

QELASF_API int asf_skip_bytes(FILE *stream, uint32_t length) {
    if (length == 0) return 0;
    // A short skip is mostly inside what the stream has buffered already:
    // reading it costs no system call, where a seek costs at least one.
    if (length <= qelasf::kStreamBufferSize && (length = discard(stream, length)) == 0) return 0;
    const int r = fseeko64(stream, static_cast<off64_t>(length), SEEK_CUR);
    if (r != 0) {
        asf_log("asf_skip_bytes", kSkipFailedLog, ASF_LEVEL_ERROR,
                "asf_skip_bytes failed: fseek return value: %d - seek length: %d", r, static_cast<int>(length));
        return kSkipFailedCode;
    }
    return 0;
}

QELASF_API int asf_read_wchar_string(FILE *stream, uint32_t length, char **slot, uint32_t *remaining) {
    if (length == 0) {
        *slot = slab_dstrdup("", kTag, kWcharEmptyDupLine);
        return *slot ? 0 : kWcharEmptyDupCode;
    }
    if (*remaining < length) return kWcharCounterCode;
    if (!qelasf::file_holds(stream, length)) {
        // The read would meet the end of the file: fail as it would, without
        // allocating what the file cannot back.
        asf_log("asf_read_wchar_string", kWcharReadFailedLog, ASF_LEVEL_ERROR, "asf_read_bytes failed (%d)",
                qelasf::read_code::kShortRead);
        return qelasf::read_code::kShortRead;
    }
    char *buffer = static_cast<char *>(slab_dcalloc(1, length, kTag, kWcharBufferAllocLine));
    if (!buffer) return kWcharBufferAllocCode;
    const int rc = asf_read_bytes(stream, buffer, length, remaining);
    if (rc != 0) {
        asf_log("asf_read_wchar_string", kWcharReadFailedLog, ASF_LEVEL_ERROR, "asf_read_bytes failed (%d)", rc);
        slab_cbcontext_free(buffer, kTag, kWcharReadFailedReleaseLine);
        return rc;
    }
    *slot = ConvertLenStringFromUCS2LEToUTF8_WithAlloc(buffer, length);
    slab_cbcontext_free(buffer, kTag, kWcharBufferReleaseLine);
    return 0;
}

QELASF_API int asf_read_array_string(FILE *stream, uint32_t length, char **slot, uint32_t *remaining) {
    // A length the object or the file cannot hold fails as its read would,
    // before anything is allocated for it.
    int rc = 0;
    if (*remaining < length)
        rc = qelasf::read_code::kCounterTooSmall;
    else if (!qelasf::file_holds(stream, length))
        rc = qelasf::read_code::kShortRead;
    if (rc != 0) {
        *slot = nullptr;
        asf_log("asf_read_array_string", kArrayReadFailedLog, ASF_LEVEL_ERROR, "asf_read_bytes failed (%d)", rc);
        return rc;
    }
    *slot = static_cast<char *>(slab_dcalloc(1, static_cast<size_t>(length) + 1, kTag, kArrayAllocLine));
    if (!*slot) return kArrayAllocCode;
    rc = asf_read_bytes(stream, *slot, length, remaining);
    if (rc != 0) {
        asf_log("asf_read_array_string", kArrayReadFailedLog, ASF_LEVEL_ERROR, "asf_read_bytes failed (%d)", rc);
        qelasf::release_text(slot, kTag, kArrayReadFailedReleaseLine);
        return rc;
    }
    return 0;
}

QELASF_API int asf_read_qword_string(FILE *stream, char **slot, uint32_t *remaining) {
    return read_number_string<uint64_t>(stream, slot, remaining);
}

QELASF_API int asf_read_dword_string(FILE *stream, char **slot, uint32_t *remaining) {
    return read_number_string<uint32_t>(stream, slot, remaining);
}

QELASF_API int asf_read_word_string(FILE *stream, char **slot, uint32_t *remaining) {
    return read_number_string<uint16_t>(stream, slot, remaining);
}

QELASF_API const char *asf_get_genre_as_string(int genre) {
    const uint32_t number = static_cast<uint32_t>(genre);
    return kGenreNames[number < kGenreCount ? number : kGenreOther];
}

}  // extern "C"
