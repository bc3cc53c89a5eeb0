#include "bench_common.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace bench {

namespace {

bool media_extension(const std::filesystem::path &p) {
    std::string ext = p.extension().string();
    for (char &c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".wma" || ext == ".wmv" || ext == ".asf";
}

std::string group_of(const std::filesystem::path &p) {
    const std::string parent = p.parent_path().filename().string();
    if (parent == "real" || parent == "generated") return parent;
    return "other";
}

uint64_t load_le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The bytes to read in total, from the first (up to 24) bytes already read.
uint64_t wanted_bytes(const unsigned char *first, long got, int64_t file_size) {
    if (got < 24) return static_cast<uint64_t>(got);
    uint64_t want = load_le64(first + 16);
    if (want < 24) want = 24;
    if (file_size >= 0 && want > static_cast<uint64_t>(file_size)) want = static_cast<uint64_t>(file_size);
    return want;
}

long read_full(int fd, unsigned char *buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, buffer + done, length - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace

std::vector<File> list_files(const std::vector<std::string> &roots) {
    namespace fs = std::filesystem;
    std::vector<File> files;
    auto add = [&files](const fs::path &p) {
        struct stat st;
        if (!media_extension(p) || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        File f;
        f.path = p.string();
        f.name = p.filename().string();
        f.group = group_of(p);
        f.size = st.st_size;
        f.header_bytes = header_object_bytes(f.path.c_str(), f.size);
        files.push_back(std::move(f));
    };
    for (const std::string &root : roots) {
        std::error_code ec;
        if (fs::is_directory(root, ec)) {
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_regular_file(ec)) add(it->path());
        } else {
            add(fs::path(root));
        }
    }
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.path < b.path; });
    return files;
}

uint64_t header_object_bytes(const char *path, int64_t file_size) {
    unsigned char first[24];
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return 0;
    const long got = read_full(fd, first, sizeof first);
    close(fd);
    return got < 0 ? 0 : wanted_bytes(first, got, file_size);
}

long floor_read(const char *path, unsigned char *buffer, size_t capacity) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    long got = read_full(fd, buffer, 24);
    if (got >= 0) {
        uint64_t want = wanted_bytes(buffer, got, st.st_size);
        if (want > capacity) want = capacity;
        if (want > static_cast<uint64_t>(got)) {
            const long more = read_full(fd, buffer + got, static_cast<size_t>(want) - static_cast<size_t>(got));
            got = more < 0 ? -1 : got + more;
        }
    }
    close(fd);
    return got;
}

long floor_read_stdio(const char *path, unsigned char *buffer, size_t capacity) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    long got = static_cast<long>(fread(buffer, 1, 24, f));
    uint64_t want = wanted_bytes(buffer, got, st.st_size);
    if (want > capacity) want = capacity;
    if (want > static_cast<uint64_t>(got))
        got += static_cast<long>(fread(buffer + got, 1, static_cast<size_t>(want) - static_cast<size_t>(got), f));
    fclose(f);
    return got;
}

double median(std::vector<double> &values) {
    if (values.empty()) return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
    const double hi = values[mid];
    if (values.size() % 2) return hi;
    const double lo = *std::max_element(values.begin(), values.begin() + static_cast<long>(mid));
    return (lo + hi) / 2;
}

}  // namespace bench
