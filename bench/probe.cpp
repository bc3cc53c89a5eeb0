// The probe of the peers benchmark: runs only libqelasf (or the floor) so that
// its allocations, system calls and instructions can be counted without the
// peers' libraries in the process.
//
//   probe heap FILE...            one counted call per file (after a warm-up
//                                 call): TSV of host-service and libc heap use
//   probe syscalls FILE...        a warm-up pass, then one call per file, each
//                                 preceded by a marker system call
//                                 (access("/@qelasf-bench-mark/N")) that splits
//                                 an strace log into per-file parts
//   probe callgrind ROW FILE...   a warm-up pass, then one call per file, each
//                                 collected alone and dumped as its own part
//                                 (run under valgrind --tool=callgrind
//                                 --collect-atstart=no); ROW is qelasf, floor
//                                 or floor-stdio
//
// Built twice: qelasf-bench-probe defines the five host services itself,
// counting allocations and peak live bytes, and also replaces the C
// library's malloc family with counting pass-throughs (so that the FILE
// stdio allocates inside the call is seen too); qelasf-bench-probe-plain
// links the default host library instead and is the one whose system calls
// and instructions are counted.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_common.h"
#include "qelasf.h"

#if defined(QELASF_BENCH_HAVE_CALLGRIND)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(x) (void)(x)
#endif

namespace {

struct Counter {
    uint64_t allocs = 0;
    uint64_t frees = 0;
    int64_t live = 0;
    int64_t peak = 0;
    void add(int64_t bytes) {
        ++allocs;
        live += bytes;
        if (live > peak) peak = live;
    }
    void remove(int64_t bytes) {
        ++frees;
        live -= bytes;
    }
};

[[maybe_unused]] Counter g_host;   // the five host services, requested bytes
[[maybe_unused]] Counter g_libc;   // malloc & co. called by anything else, usable bytes
[[maybe_unused]] Counter g_total;  // both together
[[maybe_unused]] bool g_count_libc = false;
// With QELASF_BENCH_TRACE_ALLOC set, the counted calls of heap mode print
// every host allocation and release (site, bytes, live bytes) to stderr.
[[maybe_unused]] bool g_trace = false;

}  // namespace

#if !defined(QELASF_BENCH_PLAIN_HOST)

#include "qelasf_host.h"
#include "utf16.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Host blocks carry their requested size in front of them.
constexpr size_t kHeader = 16;

void trace(const char *what, const char *file, int line, size_t size) {
    if (g_trace && g_count_libc)
        fprintf(stderr, "  %-6s %-16s %4d %8zu  live %lld\n", what, file ? file : "converter", line, size,
                static_cast<long long>(g_host.live));
}

void *host_block(size_t size, bool zero) {
    if (size == 0) size = 1;
    if (size > SIZE_MAX - kHeader) return nullptr;
    unsigned char *base =
        static_cast<unsigned char *>(zero ? __libc_calloc(1, size + kHeader) : __libc_malloc(size + kHeader));
    if (!base) return nullptr;
    memcpy(base, &size, sizeof size);
    g_host.add(static_cast<int64_t>(size));
    g_total.add(static_cast<int64_t>(size));
    return base + kHeader;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void *slab_dmalloc(size_t size, const char *file, int line) {
    void *p = host_block(size, false);
    trace("malloc", file, line, size);
    return p;
}

__attribute__((visibility("default"))) void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    if (count && size > SIZE_MAX / count) return nullptr;
    void *p = host_block(count * size, true);
    trace("calloc", file, line, count * size);
    return p;
}

__attribute__((visibility("default"))) char *slab_dstrdup(const char *text, const char *file, int line) {
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(host_block(n, false));
    if (copy) memcpy(copy, text, n);
    trace("strdup", file, line, n);
    return copy;
}

__attribute__((visibility("default"))) void slab_cbcontext_free(void *block, const char *file, int line) {
    if (!block) return;
    unsigned char *base = static_cast<unsigned char *>(block) - kHeader;
    size_t size;
    memcpy(&size, base, sizeof size);
    g_host.remove(static_cast<int64_t>(size));
    g_total.remove(static_cast<int64_t>(size));
    __libc_free(base);
    trace("free", file, line, size);
}

__attribute__((visibility("default"))) char *ConvertLenStringFromUCS2LEToUTF8_WithAlloc(const char *text,
                                                                                        size_t byte_len) {
    return qelasf_host::utf16le_to_new_utf8(text, byte_len, [](size_t size) {
        trace("utf8", nullptr, 0, size);
        return host_block(size, false);
    });
}

// Counting pass-throughs to the C library's allocator.
void *malloc(size_t size) noexcept {
    void *p = __libc_malloc(size);
    if (g_count_libc && p) {
        const int64_t n = static_cast<int64_t>(malloc_usable_size(p));
        g_libc.add(n);
        g_total.add(n);
    }
    return p;
}

void *calloc(size_t count, size_t size) noexcept {
    void *p = __libc_calloc(count, size);
    if (g_count_libc && p) {
        const int64_t n = static_cast<int64_t>(malloc_usable_size(p));
        g_libc.add(n);
        g_total.add(n);
    }
    return p;
}

void *realloc(void *old, size_t size) noexcept {
    const int64_t before = (g_count_libc && old) ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
    void *p = __libc_realloc(old, size);
    if (g_count_libc && p) {
        if (old) {
            g_libc.remove(before);
            g_total.remove(before);
        }
        const int64_t n = static_cast<int64_t>(malloc_usable_size(p));
        g_libc.add(n);
        g_total.add(n);
    }
    return p;
}

void free(void *p) noexcept {
    if (g_count_libc && p) {
        const int64_t n = static_cast<int64_t>(malloc_usable_size(p));
        g_libc.remove(n);
        g_total.remove(n);
    }
    __libc_free(p);
}

}  // extern "C"

#endif  // !QELASF_BENCH_PLAIN_HOST

namespace {

int call_qelasf(const char *path) {
    asf_metainfos *record = nullptr;
    const int rc = qelasf_get_metainfos(path, &record);
    qelasf_free_metainfos(record);
    return rc;
}

std::vector<unsigned char> g_buffer;

long call_row(const std::string &row, const char *path) {
    if (row == "qelasf") return call_qelasf(path);
    if (row == "floor") return bench::floor_read(path, g_buffer.data(), g_buffer.size());
    return bench::floor_read_stdio(path, g_buffer.data(), g_buffer.size());
}

void mark(const char *what) {
    char path[96];
    snprintf(path, sizeof path, "/@qelasf-bench-mark/%s", what);
    (void)access(path, F_OK);
}

int usage() {
    fprintf(stderr, "usage: qelasf-bench-probe heap|syscalls FILE...\n"
                    "       qelasf-bench-probe callgrind qelasf|floor|floor-stdio FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    int first = 2;
    std::string row = "qelasf";
    if (mode == "callgrind") {
        if (argc < 3) return usage();
        row = argv[2];
        if (row != "qelasf" && row != "floor" && row != "floor-stdio") return usage();
        first = 3;
    } else if (mode != "heap" && mode != "syscalls") {
        return usage();
    }
    std::vector<std::string> paths(argv + first, argv + argc);
    size_t largest = 24;
    for (const std::string &p : paths) {
        const uint64_t n = bench::header_object_bytes(p.c_str(), INT64_MAX);
        if (n > largest) largest = static_cast<size_t>(n);
    }
    g_buffer.resize(largest);

    // Warm-up: page cache, lazy binding, the time zone and stdio's first use.
    for (const std::string &p : paths) (void)call_row(row, p.c_str());

    if (mode == "heap") {
#if defined(QELASF_BENCH_PLAIN_HOST)
        fprintf(stderr, "heap mode needs the counting probe\n");
        return 2;
#else
        printf("path\tstatus\thost_allocs\thost_frees\thost_peak\trecord_bytes\thost_leak\tlibc_allocs\tlibc_peak\t"
               "total_peak\n");
        g_trace = getenv("QELASF_BENCH_TRACE_ALLOC") != nullptr;
        for (const std::string &p : paths) {
            if (g_trace) fprintf(stderr, "%s\n", p.c_str());
            g_host = Counter{};
            g_libc = Counter{};
            g_total = Counter{};
            g_count_libc = true;
            asf_metainfos *record = nullptr;
            const int rc = qelasf_get_metainfos(p.c_str(), &record);
            const int64_t record_bytes = g_host.live;
            qelasf_free_metainfos(record);
            g_count_libc = false;
            printf("%s\t%d\t%llu\t%llu\t%lld\t%lld\t%lld\t%llu\t%lld\t%lld\n", p.c_str(), rc,
                   static_cast<unsigned long long>(g_host.allocs), static_cast<unsigned long long>(g_host.frees),
                   static_cast<long long>(g_host.peak), static_cast<long long>(record_bytes),
                   static_cast<long long>(g_host.live), static_cast<unsigned long long>(g_libc.allocs),
                   static_cast<long long>(g_libc.peak), static_cast<long long>(g_total.peak));
        }
        return 0;
#endif
    }

    if (mode == "syscalls") {
        fflush(stdout);
        char label[32];
        for (size_t i = 0; i < paths.size(); ++i) {
            snprintf(label, sizeof label, "%zu", i);
            mark(label);
            (void)call_row(row, paths[i].c_str());
        }
        mark("end");
        return 0;
    }

    // callgrind: one part per file, named by its index.
    char label[32];
    for (size_t i = 0; i < paths.size(); ++i) {
        snprintf(label, sizeof label, "file %zu", i);
        CALLGRIND_TOGGLE_COLLECT;
        (void)call_row(row, paths[i].c_str());
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(label);
    }
    return 0;
}
