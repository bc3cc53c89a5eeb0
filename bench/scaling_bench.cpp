// Cost per item of a parse at n, 4n and 16n items: attributes (one content
// list over several extended content description objects), codec entries
// (one codec list object) and streams (extended stream properties objects,
// every stream number twice, up to all 65,536 numbers). A parse whose cost
// grows linearly with its header costs the same per item at every size; an
// append or a lookup that walks its list would cost about 16 times as much.
//   usage: scaling_bench [n]   (n = 4096; the best of several runs is taken)
// Prints one line per kind with the cost per item at n, 4n and 16n and the
// ratios of the last two to the first, and exits 1 when a ratio reaches 1.5.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "qelasf.h"

// ---- the default host services (libqelasf_host), and a console that goes nowhere ---------

extern "C" FILE *fopen64(const char *path, const char *mode);

#include <dlfcn.h>

namespace {

size_t console_lines = 0;

ssize_t discard(void *, const char *buf, size_t size) {
    console_lines += static_cast<size_t>(std::count(buf, buf + size, '\n'));
    return static_cast<ssize_t>(size);
}

}  // namespace

extern "C" FILE *fopen64(const char *path, const char *mode) {
    if (path && strcmp(path, "/dev/console") == 0) {
        cookie_io_functions_t io{};
        io.write = discard;
        return fopencookie(nullptr, "w", io);
    }
    using fn = FILE *(*)(const char *, const char *);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "fopen64"));
    return real(path, mode);
}

namespace {

using asfw::Bytes;

std::string numbered(const char *prefix, size_t i) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s %06zu", prefix, i);
    return buf;
}

// n text attributes in objects of at most 4096 attributes each.
Bytes attributes(size_t n) {
    std::vector<Bytes> objects;
    for (size_t first = 0; first < n; first += 4096) {
        std::vector<asfw::Attr> attrs;
        for (size_t i = first; i < std::min(n, first + 4096); ++i)
            attrs.push_back(asfw::text_attr(numbered("Attribute", i), numbered("Value", i)));
        objects.push_back(asfw::extended_content_description(attrs));
    }
    return asfw::concat({asfw::header(objects), asfw::data_object()});
}

// n audio codec entries in one codec list.
Bytes codec_entries(size_t n) {
    std::vector<asfw::CodecEntry> entries;
    for (size_t i = 0; i < n; ++i)
        entries.push_back({2, numbered("Windows Media Audio", i), "128 kbps, 44 kHz, stereo 1-pass CBR", {}});
    return asfw::concat({asfw::header({asfw::codec_list(entries)}), asfw::data_object()});
}

// n streams: an extended stream properties object for each of n distinct
// numbers, spread over the whole 16-bit range, then one more for each.
Bytes streams(size_t n) {
    std::vector<Bytes> ext;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < n; ++i) {
            asfw::ExtStreamProps e;
            e.number = static_cast<uint16_t>(i * 40503u % 65536u);  // odd factor: n distinct numbers
            e.time_per_frame = 400000;
            ext.push_back(asfw::extended_stream_properties(e));
        }
    return asfw::concat({asfw::header({asfw::header_extension(ext)}), asfw::data_object()});
}

std::string write_file(const Bytes &bytes) {
    const char *dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string path = std::string(dir) + "/qelasf-scaling-XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        perror("writing the bench file");
        exit(2);
    }
    close(fd);
    return buf.data();
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The best time of one parse and release of the file, in seconds.
double best_parse(const std::string &path, int runs) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        asf_metainfos *record = nullptr;
        const double start = now();
        const int status = qelasf_get_metainfos(path.c_str(), &record);
        qelasf_free_metainfos(record);
        best = std::min(best, now() - start);
        if (status != 0) {
            fprintf(stderr, "%s: status %d\n", path.c_str(), status);
            exit(2);
        }
    }
    return best;
}

struct Kind {
    const char *name;
    std::function<Bytes(size_t)> make;
    size_t largest;  // no more items than this
};

}  // namespace

int main(int argc, char **argv) {
    const size_t n = argc > 1 ? static_cast<size_t>(strtoul(argv[1], nullptr, 10)) : 4096;
    if (n < 16) {
        fprintf(stderr, "usage: %s [n >= 16]\n", argv[0]);
        return 2;
    }
    const Kind kinds[] = {
        {"attribute", attributes, SIZE_MAX},
        {"codec entry", codec_entries, SIZE_MAX},
        {"stream", streams, 65536},
    };
    bool slow = false;
    printf("%-12s %8s %9s %8s %9s %8s %9s %6s %6s\n", "per", "n", "ns/item", "4n", "ns/item", "16n", "ns/item",
           "4n/n", "16n/n");
    for (const Kind &k : kinds) {
        const size_t sizes[3] = {n, std::min(4 * n, k.largest), std::min(16 * n, k.largest)};
        std::string files[3];
        for (int s = 0; s < 3; ++s) files[s] = write_file(k.make(sizes[s]));
        // Alternate the sizes so that a change of machine load hits all three.
        double best[3] = {1e30, 1e30, 1e30};
        const int repeats[3] = {16, 4, 2};
        for (int round = 0; round < 5; ++round)
            for (int s = 0; s < 3; ++s) best[s] = std::min(best[s], best_parse(files[s], repeats[s]));
        double per_item[3];
        for (int s = 0; s < 3; ++s) {
            unlink(files[s].c_str());
            per_item[s] = best[s] / static_cast<double>(sizes[s]) * 1e9;
        }
        const double ratio4 = per_item[1] / per_item[0], ratio16 = per_item[2] / per_item[0];
        const bool not_linear = ratio4 >= 1.5 || ratio16 >= 1.5;
        slow = slow || not_linear;
        printf("%-12s %8zu %9.1f %8zu %9.1f %8zu %9.1f %6.2f %6.2f%s\n", k.name, sizes[0], per_item[0], sizes[1],
               per_item[1], sizes[2], per_item[2], ratio4, ratio16, not_linear ? "  not linear" : "");
    }
    if (console_lines) printf("(the parses logged %zu console lines)\n", console_lines);
    return slow ? 1 : 0;
}
