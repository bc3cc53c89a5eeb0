#include "test_host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
};

State &state() {
    static State s;
    return s;
}

// Records an allocation attempt; false when this one is to fail.
bool admit(const char *tag, int line) {
    State &s = state();
    s.allocations.push_back({tag ? tag : "", line});
    return s.fail_at == 0 || s.allocations.size() != s.fail_at;
}

void *remember(void *p, size_t size, const char *tag, int line) {
    if (p) state().live[p] = {p, size, {tag ? tag : "", line}};
    return p;
}

// ---- console capture ----------------------------------------------------------

ssize_t console_write(void *, const char *buf, size_t size) {
    State &s = state();
    s.pending.append(buf, size);
    size_t nl;
    while ((nl = s.pending.find('\n')) != std::string::npos) {
        s.console.push_back(s.pending.substr(0, nl));
        s.pending.erase(0, nl + 1);
    }
    return static_cast<ssize_t>(size);
}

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
        return open_console();
    }
    return real_fopen64()(path, mode);
}

void *slab_dmalloc(size_t size, const char *file, int line) {
    if (!admit(file, line)) return nullptr;
    return remember(malloc(size ? size : 1), size, file, line);
}

void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    if (!admit(file, line)) return nullptr;
    return remember(calloc(count ? count : 1, size ? size : 1), count * size, file, line);
}

char *slab_dstrdup(const char *text, const char *file, int line) {
    if (!admit(file, line)) return nullptr;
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
    s.live.erase(it);
    free(block);
}

char *ConvertLenStringFromUCS2LEToUTF8_WithAlloc(const char *text, size_t byte_len) {
    if (!admit("convert", 0)) return nullptr;
    char *out = static_cast<char *>(malloc(qelasf_host::utf8_capacity(byte_len)));
    qelasf_host::utf16le_to_utf8(reinterpret_cast<const unsigned char *>(text), byte_len, out);
    return static_cast<char *>(remember(out, strlen(out) + 1, "convert", 0));
}

}  // extern "C"

namespace testhost {

void reset() {
    State &s = state();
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
const std::vector<std::string> &console_lines() { return state().console; }
void set_console_available(bool available) { state().console_available = available; }

std::vector<Block> live_blocks() {
    std::vector<Block> out;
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
    for (const auto &b : live_blocks())
        ADD_FAILURE() << "leaked block of " << b.size << " bytes from " << b.site.tag << ":" << b.site.line;
    for (const auto &m : misuse()) ADD_FAILURE() << m;
    reset();
}

}  // namespace testhost
