/*
 * Finds the corpus files on disk, loads their expected results from JSON and reads raw bytes. A
 * file's name ties the parts together: files() yields it, oracle() appends .json to it, broken()
 * looks it up and test_name() turns it into a test name. Nothing read is kept, so each files() or
 * oracle() call goes back to the disk.
 */
#include "corpus.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace corpus {

std::vector<File> files() {
    std::vector<File> out;
    for (const char *kind : {"real", "generated"}) {
        const fs::path dir = fs::path(QELASF_CORPUS_DIR) / kind;
        // A corpus with just one of the two directories still gives that one's files.
        if (!fs::is_directory(dir)) continue;
        for (const auto &e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            if (e.is_regular_file() && (ext == ".wma" || ext == ".wmv" || ext == ".asf"))
                out.push_back({e.path().filename().string(), e.path().string(), kind});
        }
    }
    // Directory iteration has no set order; sorting keeps the test order the same between runs.
    std::sort(out.begin(), out.end(), [](const File &a, const File &b) { return a.name < b.name; });
    return out;
}

nlohmann::json oracle(const std::string &name) {
    std::ifstream in(fs::path(QELASF_CORPUS_DIR) / "oracle" / (name + ".json"));
    if (!in) return nlohmann::json::object();
    return nlohmann::json::parse(in);
}

const nlohmann::json &field(const nlohmann::json &j, std::initializer_list<const char *> path) {
    // Outlives the call, since the result is a reference and a missing key has no member to refer
    // to.
    static const nlohmann::json none;
    const nlohmann::json *at = &j;
    for (const char *key : path) {
        if (!at->is_object() || !at->contains(key)) return none;
        at = &(*at)[key];
    }
    return *at;
}

bool broken(const std::string &name) {
    return name == "musicmetadata-CWE-835.wma" || name == "musicmetadata-max-numberOfObjectHeaders.wma" ||
           name == "taglibsharp-corrupt-empty.wma";
}

std::vector<uint8_t> read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string test_name(const std::string &name) {
    std::string out = name;
    for (char &c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

}  // namespace corpus
