// Turns the path arguments into the list of files to read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelasf_info {

struct Input {
    std::filesystem::path path;
    // Set when the path already failed before the library saw it (a
    // directory that could not be read).
    std::optional<int> status;
};

// A directory argument stands for its .wma, .wmv and .asf files (extension in
// any case), found recursively without following symlinked directories and
// sorted by path; any other argument is taken as a file as given.
std::vector<Input> collect_inputs(const std::vector<std::string> &paths);

} // namespace qelasf_info
