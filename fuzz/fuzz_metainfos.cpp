// libFuzzer target: the input is a whole file. It is written to a memory
// file, qelasf_get_metainfos reads it through /proc/self/fd, every field and
// text of the record is read, and the record is released. The host services
// here keep books of every block: a leak, a foreign or double release, an
// allocation larger than what the file still holds behind the stream's
// position (plus a small constant), a read beyond the header object, a status
// other than 0 or 10, or a record that breaks its rules aborts the run, and
// libFuzzer keeps the input as a crash.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "qelasf.h"
#include "qelasf_host.h"
#include "record_check.h"
#include "utf16.h"

namespace {

[[noreturn]] void die(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("qelasf fuzz: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    abort();
}

// ---- the file and the stream that reads it -------------------------------------------

struct Stream {
    FILE *file = nullptr;  // the library's stream of the input, while open
    int64_t size = 0;      // bytes of the input
    int64_t position = 0;  // where the stream stands, -1 when not known
    int64_t furthest = 0;  // the end of the furthest read
    bool seen = false;     // the library opened the input
};

Stream &stream() {
    static Stream s;
    return s;
}

std::string &input_path() {
    static std::string path;
    return path;
}

// The memory file's identity.
struct stat64 &input_id() {
    static struct stat64 id;
    return id;
}

// Bytes of the input behind the stream's position; the whole input before
// the library opened it.
int64_t file_left() {
    const Stream &s = stream();
    if (s.position < 0) return -1;
    return std::max<int64_t>(0, s.size - s.position);
}

void note_position(FILE *file, int64_t moved_to) {
    Stream &s = stream();
    if (file != s.file) return;
    s.position = moved_to >= 0 ? moved_to : ftello64(file);
}

// ---- host services with bookkeeping --------------------------------------------------

struct Books {
    std::unordered_map<const void *, size_t> live;
};

Books &books() {
    static Books b;
    return b;
}

void check_request(size_t size, const char *tag, int line) {
    const int64_t left = file_left();
    if (left >= 0 && size > static_cast<uint64_t>(left) + qelasf_check::kAllocationSlack)
        die("allocation of %zu bytes at %s:%d with %lld bytes of the file left", size, tag ? tag : "?", line,
            static_cast<long long>(left));
}

void *remember(void *block, size_t size) {
    if (block) books().live[block] = size;
    return block;
}

// ---- the console: lines go nowhere ---------------------------------------------------

ssize_t discard(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

}  // namespace

// The sanitizer runtime's own wrappers, when there is one: reads keep their
// checks of the buffer they fill.
extern "C" size_t __interceptor_fread(void *, size_t, size_t, FILE *) __attribute__((weak));
extern "C" FILE *__interceptor_fopen64(const char *, const char *) __attribute__((weak));
extern "C" FILE *__interceptor_fdopen(int, const char *) __attribute__((weak));

extern "C" {

void *slab_dmalloc(size_t size, const char *file, int line) {
    check_request(size, file, line);
    return remember(malloc(size ? size : 1), size);
}

void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) die("calloc of %zu x %zu bytes at %s:%d", count, size, file, line);
    check_request(total, file, line);
    return remember(calloc(count ? count : 1, size ? size : 1), total);
}

char *slab_dstrdup(const char *text, const char *, int) {
    const size_t n = strlen(text) + 1;
    return static_cast<char *>(remember(strdup(text), n));
}

void slab_cbcontext_free(void *block, const char *file, int line) {
    auto it = books().live.find(block);
    if (it == books().live.end()) die("release of a block that is not live at %s:%d", file ? file : "?", line);
    books().live.erase(it);
    free(block);
}

char *ConvertLenStringFromUCS2LEToUTF8_WithAlloc(const char *text, size_t byte_len) {
    return qelasf_host::utf16le_to_new_utf8(text, byte_len, [](size_t size) { return remember(malloc(size), size); });
}

FILE *fopen64(const char *path, const char *mode) {
    if (path && strcmp(path, "/dev/console") == 0) {
        cookie_io_functions_t io{};
        io.write = discard;
        return fopencookie(nullptr, "w", io);
    }
    using fn = FILE *(*)(const char *, const char *);
    static const fn real =
        __interceptor_fopen64 ? __interceptor_fopen64 : reinterpret_cast<fn>(dlsym(RTLD_NEXT, "fopen64"));
    FILE *file = real(path, mode);
    if (file && path && input_path() == path) {
        stream().file = file;
        stream().position = 0;
        stream().seen = true;
    }
    return file;
}

// The library opens its file with open64 and fdopen: the stream of the input
// is the one whose file is the memory file.
FILE *fdopen(int fd, const char *mode) {
    using fn = FILE *(*)(int, const char *);
    static const fn real =
        __interceptor_fdopen ? __interceptor_fdopen : reinterpret_cast<fn>(dlsym(RTLD_NEXT, "fdopen"));
    FILE *file = real(fd, mode);
    struct stat64 opened;
    if (file && fstat64(fd, &opened) == 0 && opened.st_ino == input_id().st_ino && opened.st_dev == input_id().st_dev) {
        stream().file = file;
        stream().position = 0;
        stream().seen = true;
    }
    return file;
}

}  // extern "C"

namespace {

using read_fn = size_t (*)(void *, size_t, size_t, FILE *);

// A read of the library's stream moves its position: items of one byte by
// what they return, anything else as the stream tells.
size_t tracked_read(read_fn real, void *buffer, size_t size, size_t count, FILE *file) {
    const size_t got = real(buffer, size, count, file);
    Stream &s = stream();
    if (file == s.file) {
        note_position(file, size == 1 && s.position >= 0 ? s.position + static_cast<int64_t>(got) : -1);
        if (got > 0) s.furthest = std::max(s.furthest, s.position);
    }
    return got;
}

}  // namespace

extern "C" {

size_t fread(void *buffer, size_t size, size_t count, FILE *file) {
    static const read_fn real =
        __interceptor_fread ? __interceptor_fread : reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "fread"));
    return tracked_read(real, buffer, size, count, file);
}

size_t fread_unlocked(void *buffer, size_t size, size_t count, FILE *file) {
    static const read_fn real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "fread_unlocked"));
    return tracked_read(real, buffer, size, count, file);
}

int fseeko64(FILE *file, off64_t offset, int whence) {
    using fn = int (*)(FILE *, off64_t, int);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "fseeko64"));
    const int r = real(file, offset, whence);
    Stream &s = stream();
    if (file == s.file) note_position(file, r == 0 && whence == SEEK_CUR && s.position >= 0 ? s.position + offset : -1);
    return r;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = [] {
        const int d = memfd_create("qelasf-fuzz-input", 0);
        if (d < 0 || fstat64(d, &input_id()) != 0) die("memfd_create failed");
        input_path() = "/proc/self/fd/" + std::to_string(d);
        return d;
    }();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) die("cannot write the input");

    books().live.clear();
    stream() = Stream{};
    stream().size = static_cast<int64_t>(size);

    asf_metainfos *record = nullptr;
    const int status = qelasf_get_metainfos(input_path().c_str(), &record);
    stream().file = nullptr;
    // Every check of reads and allocations rests on seeing the library's stream.
    if (!stream().seen) die("the library's stream of the input was not seen");
    if (status != 0 && status != 10) die("status %d", status);
    if (status == 10 && record) die("status 10 with a record");
    if (status == 0) {
        if (!record) die("status 0 without a record");
        // A header read at all has had its object header and object count
        // read (28 bytes); its reserved bytes may lie past the end of the
        // file, which a skip passes as a seek would.
        if (stream().furthest < 28) die("the reads of the input were not seen");
        qelasf_check::Options options;
        options.file_size = size;
        uint64_t checksum = 0;
        const auto problems = qelasf_check::record_problems(record, options, &checksum);
        if (!problems.empty()) die("%s", problems.front().c_str());
        [[maybe_unused]] static volatile uint64_t sink;  // keeps the reads of every text
        sink = checksum;
    }
    qelasf_free_metainfos(record);
    if (!books().live.empty())
        die("%zu blocks leaked, one of %zu bytes", books().live.size(), books().live.begin()->second);
    const uint64_t limit = qelasf_check::read_limit(data, size);
    if (stream().furthest > 0 && static_cast<uint64_t>(stream().furthest) > limit)
        die("read up to offset %lld, beyond the header object's end at %llu", static_cast<long long>(stream().furthest),
            static_cast<unsigned long long>(limit));
    return 0;
}

}  // extern "C"
