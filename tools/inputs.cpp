#include "inputs.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <system_error>

#include "qelasf.h"

namespace qelasf_info {

namespace fs = std::filesystem;

namespace {

bool has_asf_extension(const fs::path &path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wma" || ext == ".wmv" || ext == ".asf";
}

// Adds the matching files below dir to found. A directory that cannot be
// read is added as a failed input so that the run reports it.
void walk_directory(const fs::path &dir, std::vector<fs::path> &found, std::vector<fs::path> &unreadable)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry &entry = *it;
        std::error_code kind_ec;
        // symlink_status: a symlinked directory is not entered, so links that
        // point back up the tree cannot make the walk loop.
        if (fs::is_directory(entry.symlink_status(kind_ec)))
            walk_directory(entry.path(), found, unreadable);
        else if (has_asf_extension(entry.path()) && entry.is_regular_file(kind_ec))
            found.push_back(entry.path());
    }
    if (ec)
        unreadable.push_back(dir);
}

// Adds the matching files below dir to inputs, in path order.
void add_directory(const fs::path &dir, std::vector<Input> &inputs)
{
    std::vector<fs::path> found, unreadable;
    walk_directory(dir, found, unreadable);
    std::vector<Input> below;
    below.reserve(found.size() + unreadable.size());
    for (fs::path &p : found)
        below.push_back({std::move(p), std::nullopt});
    for (fs::path &p : unreadable)
        below.push_back({std::move(p), QELASF_ERR_NOFILE});
    std::sort(below.begin(), below.end(), [](const Input &a, const Input &b) { return a.path < b.path; });
    std::move(below.begin(), below.end(), std::back_inserter(inputs));
}

} // namespace

std::vector<Input> collect_inputs(const std::vector<std::string> &paths)
{
    std::vector<Input> inputs;
    for (const std::string &arg : paths) {
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            add_directory(arg, inputs);
        } else {
            inputs.push_back({arg, std::nullopt});
        }
    }
    return inputs;
}

} // namespace qelasf_info
