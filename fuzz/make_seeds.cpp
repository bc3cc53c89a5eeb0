// Writes the seed inputs of the fuzz target into a folder: the header
// object of every corpus file (with the data object's header after it) and
// the writer fixtures.   usage: make_seeds OUT_DIR [CORPUS_DIR...]
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"

namespace fs = std::filesystem;

namespace {

bool write(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The header object and the 50 bytes after it, as far as the file has them.
std::vector<uint8_t> head_of(const std::vector<uint8_t> &file) {
    if (file.size() < 24) return file;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | file[16 + i];
    const uint64_t keep = std::min<uint64_t>(file.size(), size + 50);
    return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(keep));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUT_DIR [CORPUS_DIR...]\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    size_t count = 0;
    for (const auto &[name, bytes] : qelasf_fixtures::all()) count += write(out / (name + ".asf"), bytes);
    for (int i = 2; i < argc; ++i) {
        if (!fs::is_directory(argv[i])) continue;
        for (const auto &entry : fs::recursive_directory_iterator(argv[i])) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".wma" && ext != ".wmv" && ext != ".asf")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
            count += write(out / ("corpus_" + entry.path().filename().string()), head_of(file));
        }
    }
    printf("%zu seeds in %s\n", count, out.c_str());
    return 0;
}
