// The shared corpus of real and generated ASF files, and the oracle of what
// independent readers report for each.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <initializer_list>
#include <string>
#include <vector>

namespace corpus {

struct File {
    std::string name;  // file name, e.g. "picard-test.wmv"
    std::string path;  // full path
    std::string kind;  // "real" or "generated"
};

// Every .wma/.wmv/.asf file of real/ and generated/, sorted by name.
std::vector<File> files();
// The oracle of a file (oracle/NAME.json); an empty object when missing.
nlohmann::json oracle(const std::string &name);
// The member at a path of keys, or null when any of them is missing (a peer
// that failed on a file has only "error" where its answer would be).
const nlohmann::json &field(const nlohmann::json &j, std::initializer_list<const char *> path);
// Files that are broken on purpose: status 10 expected.
bool broken(const std::string &name);
// Reads a whole file.
std::vector<uint8_t> read(const std::string &path);

// Shows a file by its name in test output.
inline void PrintTo(const File &f, std::ostream *os) { *os << f.kind << "/" << f.name; }

// gtest's name for a parameter: the file name with non-alphanumerics as _.
std::string test_name(const std::string &name);

}  // namespace corpus
