// Entry points: open a file, walk its header, hand out the result record.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qelasf_support.h"

namespace {

constexpr char kTag[] = "qelasf";
constexpr char kFunction[] = "qelasf_get_metainfos";

// Sites of this source.
constexpr int kNoResultLog = 73;
constexpr int kNoPathLog = 75;
constexpr int kStatFailedLog = 80;
constexpr int kOpenFailedLog = 86;
constexpr int kRecordAllocLine = 90;
constexpr int kRecordAllocFailedLog = 92;
constexpr int kFileinfoAllocLine = 97;
constexpr int kFileinfoAllocFailedLog = 99;
constexpr int kHeaderFailedLog = 107;
constexpr int kCreationDateReleaseLine = 46;
constexpr int kCreationTimeReleaseLine = 47;
constexpr int kBitrateModeReleaseLine = 48;
constexpr int kFileinfoReleaseLine = 49;
constexpr int kRecordReleaseLine = 61;

// The stream buffer (qelasf::kStreamBufferSize) lives on the stack of the
// call, so stdio allocates none of its own.

// The open file of one call; closed on every path that opened it.
class OpenFile {
public:
    enum Result { kOpen, kNoStatus, kCannotOpen };

    OpenFile() = default;
    ~OpenFile() { close(); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    // Opens a regular file for reading. Its status comes from the open file,
    // so the path is looked up once; the path's own status is asked for only
    // to tell why an open failed. Anything but a regular file is refused: a
    // FIFO or a device could block the call for ever.
    Result open(const char *path) {
        const int fd = open64(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return stat64(path, &status_) == -1 ? kNoStatus : kCannotOpen;
        if (fstat64(fd, &status_) != 0 || !S_ISREG(status_.st_mode) || !(file_ = fdopen(fd, "rb"))) {
            ::close(fd);
            return kCannotOpen;
        }
        setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
        __fsetlocking(file_, FSETLOCKING_BYCALLER);  // the stream never leaves this call's thread
        return kOpen;
    }
    FILE *get() const { return file_; }
    int64_t size() const { return static_cast<int64_t>(status_.st_size); }
    void close() {
        if (file_) fclose(file_);
        file_ = nullptr;
    }

private:
    FILE *file_ = nullptr;
    struct stat64 status_ {};
    char buffer_[qelasf::kStreamBufferSize];
};

// The two working lists of one call, released on every path.
struct WorkingLists {
    asf_stream *streams = nullptr;
    asf_codec *codecs = nullptr;
    WorkingLists() = default;
    WorkingLists(const WorkingLists &) = delete;
    WorkingLists &operator=(const WorkingLists &) = delete;
    ~WorkingLists() {
        asf_free_codec_list(codecs);
        asf_free_stream_list(streams);
    }
};

// Public stream records in working-list order, each paired with the codec
// entry at its position; positions count every working record.
void build_stream_lists(asf_metainfos *record, const WorkingLists &lists) {
    qelasf::ListTail<asf_videostream> video(&record->video_streams);
    qelasf::ListTail<asf_audiostream> audio(&record->audio_streams);
    const asf_codec *entry = lists.codecs;
    for (const asf_stream *s = lists.streams; s; s = s->next) {
        if (s->type == 1) qelasf::add_video_stream(video, *s, entry);
        if (s->type == 2) qelasf::add_audio_stream(audio, *s, entry);
        if (entry) entry = entry->next;
    }
}

}  // namespace

extern "C" {

QELASF_API int qelasf_get_metainfos(const char *filepath, asf_metainfos **metainfos) {
    if (!metainfos) {
        asf_log(kFunction, kNoResultLog, ASF_LEVEL_ERROR, "invalid parameter: metainfos not set");
        return QELASF_ERR_PARAM;
    }
    if (!filepath) {
        asf_log(kFunction, kNoPathLog, ASF_LEVEL_ERROR, "invalid parameter: filepath not set");
        return QELASF_ERR_PARAM;
    }
    OpenFile file;
    switch (file.open(filepath)) {
    case OpenFile::kNoStatus:
        asf_log(kFunction, kStatFailedLog, ASF_LEVEL_ERROR, "given file not found: stat failed on file: %s", filepath);
        return QELASF_ERR_NOFILE;
    case OpenFile::kCannotOpen:
        asf_log(kFunction, kOpenFailedLog, ASF_LEVEL_ERROR, "given file not found: cannot open file: %s", filepath);
        return QELASF_ERR_NOFILE;
    case OpenFile::kOpen:
        break;
    }
    WorkingLists lists;
    asf_metainfos *record = qelasf::alloc_zeroed<asf_metainfos>(kTag, kRecordAllocLine);
    *metainfos = record;
    if (!record) {
        asf_log(kFunction, kRecordAllocFailedLog, ASF_LEVEL_ERROR, "not enough memory");
        return QELASF_ERR_NOMEM;
    }
    int status = QELASF_OK;
    record->fileinfo = qelasf::alloc_zeroed<asf_fileinfo>(kTag, kFileinfoAllocLine);
    if (!record->fileinfo) {
        asf_log(kFunction, kFileinfoAllocFailedLog, ASF_LEVEL_ERROR, "not enough memory");
        status = QELASF_ERR_NOMEM;
    } else {
        record->fileinfo->file_size = file.size();
        const int rc = asf_parse_header_object(file.get(), record, record->fileinfo, &lists.streams, &lists.codecs);
        if (rc != 0) {
            asf_log(kFunction, kHeaderFailedLog, ASF_LEVEL_ERROR, "parsing header object failed (%d)", rc);
            status = QELASF_ERR_PARSE;
        }
    }
    file.close();
    if (status != QELASF_OK) {
        qelasf_free_metainfos(record);
        *metainfos = nullptr;
        return status;
    }
    build_stream_lists(record, lists);
    return QELASF_OK;
}

QELASF_API void qelasf_free_metainfos(asf_metainfos *record) {
    if (!record) return;
    if (asf_fileinfo *info = record->fileinfo) {
        qelasf::release_text(&info->creation_date, kTag, kCreationDateReleaseLine);
        qelasf::release_text(&info->creation_time, kTag, kCreationTimeReleaseLine);
        qelasf::release_text(&info->bitrate_mode, kTag, kBitrateModeReleaseLine);
        slab_cbcontext_free(info, kTag, kFileinfoReleaseLine);
    }
    asf_free_content_list(record->content_list);
    asf_free_videostream_list(record->video_streams);
    asf_free_audiostream_list(record->audio_streams);
    slab_cbcontext_free(record, kTag, kRecordReleaseLine);
}

}  // extern "C"
