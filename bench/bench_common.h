// Shared by the peers benchmark and its probe: the file list, the header
// object's size, the floor every header reader pays, a clock and medians.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct File {
    std::string path;
    std::string name;   // last path component
    std::string group;  // "real", "generated" or "other", from the parent folder
    int64_t size = 0;   // bytes on disk
    uint64_t header_bytes = 0;  // the header object's size, clamped to the file
};

// Regular .wma/.wmv/.asf files (any case) under the given files or folders,
// searched recursively, sorted by path. Other files are left out.
std::vector<File> list_files(const std::vector<std::string> &roots);

// Bytes of the header object: the little-endian u64 at offset 16 of the
// first 24 bytes, at least those 24 bytes, clamped to the file's size.
uint64_t header_object_bytes(const char *path, int64_t file_size);

// The floor: stat + open + read of exactly the header object's bytes (24,
// then the rest that the Object Size announces, clamped to the file) + close.
// buffer must hold the largest header read. Returns the bytes read or -1.
long floor_read(const char *path, unsigned char *buffer, size_t capacity);

// The same through stdio with its default buffering: stat + fopen + fread
// of the header object's bytes + fclose.
long floor_read_stdio(const char *path, unsigned char *buffer, size_t capacity);

// The monotonic clock in ns (clock_gettime through the vDSO on Linux).
inline uint64_t now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Median of the values (sorted in place); 0 for none.
double median(std::vector<double> &values);

}  // namespace bench
