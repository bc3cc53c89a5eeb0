/*
 * Stands in for the library's host services and some C library stream calls, and notes what passes
 * through in one State. An allocation goes through admit(), which logs it and may refuse it, then
 * remember(), which lists it as live until slab_cbcontext_free() takes it off. The stream calls
 * forward to the real functions and note the position, which admit() stores beside the next
 * allocation. Console text ends up as whole lines. State has no lock, so tests must run the
 * library on one thread, and blocks must be let go before reset() frees them.
 */
#include "test_host.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>

#include "qelasf_host.h"
#include "utf16.h"

namespace {

struct State {
    std::map<const void *, testhost::Block> live;
    std::vector<testhost::Site> allocations;
    std::vector<testhost::Site> releases;
    std::vector<std::string> misuse;
    std::vector<std::string> console;
    std::string pending;  // console text not yet ended by a newline
    size_t fail_at = 0;   // index into allocations (1-based); 0 = none
    bool console_available = true;
    // Reading: where the stream last opened, read or moved stands.
    std::vector<int64_t> file_left_at;  // per allocation; -1 = unknown
    int64_t file_left = -1;             // bytes of the file behind the stream's position
    int64_t furthest_read_end = -1;     // largest offset an fread has reached
    size_t live_bytes = 0, peak_live_bytes = 0;
};

State &state() {
    // Built on first use, because the interposed stream calls can run before this file's globals
    // would be ready.
    static State s;
    return s;
}

// Records an allocation attempt; false when this one is to fail.
bool admit(const char *tag, int line, size_t size) {
    State &s = state();
    s.allocations.push_back({tag ? tag : "", line, size});
    // Kept in step with allocations, so both lists share an index; refused attempts are in both.
    s.file_left_at.push_back(s.file_left);
    // The log already counts this attempt. With 3 allocations behind it, fail_allocation(2) sets
    // fail_at to 5: the 4th passes, the 5th is refused, and later ones pass again because the
    // count has moved on.
    return s.fail_at == 0 || s.allocations.size() != s.fail_at;
}

void *remember(void *p, size_t size, const char *tag, int line) {
    // A null block never enters live, so releasing null counts as misuse.
    if (!p) return p;
    State &s = state();
    s.live[p] = {p, size, {tag ? tag : "", line}};
    s.live_bytes += size;
    s.peak_live_bytes = std::max(s.peak_live_bytes, s.live_bytes);
    return p;
}

// ---- reading ------------------------------------------------------------------
// fread, fread_unlocked and fseeko64 are interposed too: they note how many
// bytes of its file a stream still has behind its position, and how far reads
// have gone (fdopen notes a new stream like fopen64, fclose forgets it).

FILE *known_stream = nullptr;  // the stream last opened through fopen64 or fdopen, until closed
// Holds only while known_stream is set.
int64_t known_size = -1;

// The size of the regular file under a stream, or -1; looked up once for the
// stream last opened through fopen64 or fdopen, at every call for others.
int64_t file_size_of(FILE *stream, bool opened = false) {
    FILE *&known = known_stream;
    // A fresh open is looked up even at a known address, since the C library may reuse a closed
    // stream's memory.
    if (stream == known && !opened) return known_size;
    struct stat64 st;
    const int fd = fileno(stream);
    // Memory and cookie streams have no descriptor, and devices or pipes no fixed size; all of
    // them give -1.
    const int64_t size =
        fd >= 0 && fstat64(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    if (opened) known = stream, known_size = size;
    return size;
}

void note_position(FILE *stream, bool read, bool opened = false) {
    State &s = state();
    const off64_t position = ftello64(stream);
    if (position < 0) return;
    // After a read the position is the end of the bytes read; a seek doesn't count as reading.
    if (read) s.furthest_read_end = std::max<int64_t>(s.furthest_read_end, position);
    const int64_t size = file_size_of(stream, opened);
    // A seek may go past the end: position 130 in a file of 100 bytes gives 0, not -30.
    s.file_left = size < 0 ? -1 : std::max<int64_t>(0, size - position);
}

template <class Fn>
Fn next_symbol(const char *name) {
    // RTLD_NEXT skips the definitions below; calling them by their plain name would recurse.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// ---- console capture ----------------------------------------------------------

ssize_t console_write(void *, const char *buf, size_t size) {
    State &s = state();
    s.pending.append(buf, size);
    size_t nl;
    // A write may hold several lines or part of one: ab, a newline and cd store ab and leave cd
    // pending.
    while ((nl = s.pending.find('\n')) != std::string::npos) {
        s.console.push_back(s.pending.substr(0, nl));
        s.pending.erase(0, nl + 1);
    }
    return static_cast<ssize_t>(size);
}

// The stream is buffered by stdio, so text reaches console_write() when it is flushed or closed,
// not at each print.
FILE *open_console() {
    cookie_io_functions_t io{};
    io.write = console_write;
    return fopencookie(nullptr, "w", io);
}

using fopen64_fn = FILE *(*)(const char *, const char *);

fopen64_fn real_fopen64() {
    static fopen64_fn fn = reinterpret_cast<fopen64_fn>(dlsym(RTLD_NEXT, "fopen64"));
    return fn;
}

}  // namespace

extern "C" {

FILE *fopen64(const char *path, const char *mode) {
    if (path && strcmp(path, "/dev/console") == 0) {
        if (!state().console_available) {
            errno = ENOENT;
            return nullptr;
        }
        // Not noted as a position: a log line between two reads must not disturb what is known of
        // the media file.
        return open_console();
    }
    FILE *stream = real_fopen64()(path, mode);
    if (stream) note_position(stream, false, true);
    return stream;
}

FILE *fdopen(int fd, const char *mode) {
    using fn = FILE *(*)(int, const char *);
    static const fn real = next_symbol<fn>("fdopen");
    FILE *stream = real(fd, mode);
    if (stream) note_position(stream, false, true);
    return stream;
}

size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
    using fn = size_t (*)(void *, size_t, size_t, FILE *);
    static const fn real = next_symbol<fn>("fread");
    const size_t got = real(buffer, size, count, stream);
    // A read that got nothing still refreshes the bytes left, but not the furthest end.
    note_position(stream, got > 0);
    return got;
}

size_t fread_unlocked(void *buffer, size_t size, size_t count, FILE *stream) {
    using fn = size_t (*)(void *, size_t, size_t, FILE *);
    static const fn real = next_symbol<fn>("fread_unlocked");
    const size_t got = real(buffer, size, count, stream);
    note_position(stream, got > 0);
    return got;
}

int fclose(FILE *stream) {
    using fn = int (*)(FILE *);
    static const fn real = next_symbol<fn>("fclose");
    // Forgotten before the close, as the pointer may not be used after it.
    if (stream == known_stream) known_stream = nullptr;
    return real(stream);
}

int fseeko64(FILE *stream, off64_t offset, int whence) {
    using fn = int (*)(FILE *, off64_t, int);
    static const fn real = next_symbol<fn>("fseeko64");
    const int r = real(stream, offset, whence);
    note_position(stream, false);
    return r;
}

void *slab_dmalloc(size_t size, const char *file, int line) {
    if (!admit(file, line, size)) return nullptr;
    // One byte for size 0, since malloc(0) may return null and would look like a failure; the
    // books keep the size asked for.
    return remember(malloc(size ? size : 1), size, file, line);
}

void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    size_t total = 0;
    // The log shows SIZE_MAX for a product that overflows. calloc() then refuses the same factors,
    // so the wrapped product below is never booked.
    if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
    if (!admit(file, line, total)) return nullptr;
    return remember(calloc(count ? count : 1, size ? size : 1), count * size, file, line);
}

char *slab_dstrdup(const char *text, const char *file, int line) {
    if (!admit(file, line, strlen(text) + 1)) return nullptr;
    char *copy = strdup(text);
    return static_cast<char *>(remember(copy, strlen(text) + 1, file, line));
}

void slab_cbcontext_free(void *block, const char *file, int line) {
    State &s = state();
    s.releases.push_back({file ? file : "", line});
    auto it = s.live.find(block);
    if (it == s.live.end()) {
        s.misuse.push_back(std::string("release of a block that is not live, at ") + (file ? file : "?") + ":" +
                           std::to_string(line));
        return;  // a double or foreign release: never hand it to free()
    }
    s.live_bytes -= it->second.size;
    s.live.erase(it);
    free(block);
}

char *ConvertLenStringFromUCS2LEToUTF8_WithAlloc(const char *text, size_t byte_len) {
    return qelasf_host::utf16le_to_new_utf8(text, byte_len, [](size_t size) -> void * {
        if (!admit("convert", 0, size)) return nullptr;
        return remember(malloc(size), size, "convert", 0);
    });
}

}  // extern "C"

namespace testhost {

void reset() {
    State &s = state();
    // Freed before the map is replaced, which would lose the addresses. The new State also ends a
    // failure plan and makes the console available again.
    for (auto &[p, b] : s.live) free(const_cast<void *>(p));
    s = State{};
}

void fail_allocation(size_t nth) {
    State &s = state();
    s.fail_at = nth == 0 ? 0 : s.allocations.size() + nth;
}

const std::vector<Site> &allocations() { return state().allocations; }
const std::vector<Site> &releases() { return state().releases; }
const std::vector<std::string> &misuse() { return state().misuse; }

namespace {
std::vector<Site> without_log_stamps(const std::vector<Site> &sites) {
    std::vector<Site> out;
    for (const Site &s : sites)
        if (s.tag != "qelasf_intern") out.push_back(s);
    return out;
}
}  // namespace

std::vector<Site> library_allocations() { return without_log_stamps(state().allocations); }
std::vector<Site> library_releases() { return without_log_stamps(state().releases); }
const std::vector<std::string> &console_lines() { return state().console; }
const std::vector<int64_t> &file_left_at_allocations() { return state().file_left_at; }
int64_t furthest_read_end() { return state().furthest_read_end; }
size_t peak_live_bytes() { return state().peak_live_bytes; }
void set_console_available(bool available) { state().console_available = available; }

std::vector<Block> live_blocks() {
    std::vector<Block> out;
    // In order of address, not of allocation.
    for (auto &[p, b] : state().live) out.push_back(b);
    return out;
}

std::string strip_stamp(const std::string &line) {
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(line, stamp, "", std::regex_constants::format_first_only);
}

std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto &l : console_lines()) out.push_back(strip_stamp(l));
    return out;
}

void HostTest::SetUp() { reset(); }

void HostTest::TearDown() {
    // The books have to be read before reset() clears them.
    for (const auto &b : live_blocks())
        ADD_FAILURE() << "leaked block of " << b.size << " bytes from " << b.site.tag << ":" << b.site.line;
    for (const auto &m : misuse()) ADD_FAILURE() << m;
    reset();
}

}  // namespace testhost
