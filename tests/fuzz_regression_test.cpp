// Replays the fuzz findings of tests/regression: each input once as it is and
// once for every allocation of its parse failing, held to the rules of the
// fuzz target (status 0 or 10, or 3 for a failed record; a record that keeps
// its rules; nothing leaked or released twice; no read beyond the header
// object; no allocation larger than the file still holds plus a small
// constant).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/record_check.h"
#include "corpus.h"
#include "qelasf.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;

// Taken from the source path the compiler recorded, so the tests look into the source tree at run
// time and not beside the test binary.
fs::path regression_dir() { return fs::path(__FILE__).parent_path() / "regression"; }

// Runs while the tests are being registered, before any of them starts. A missing folder therefore
// must not throw: the error code makes the iterator empty, and FuzzRegressionFolder reports the
// loss.
std::vector<std::string> inputs() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(regression_dir(), ec))
        if (e.is_regular_file() && e.path().extension() != ".md") names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order; sorting keeps the order of the tests the same on
    // each machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Copies: their size follows a text the library already holds.
bool copies(const testhost::Site &s) {
    // Tag and line name an allocation in the library's sources, so a line that moves there must
    // move here too. The rows marked as copies in site_rules() of hostile_test.cpp are the same
    // ones.
    static const std::vector<testhost::Site> sites = {
        {"qelasf_utils", 183},  {"qelasf_utils", 231},  {"qelasf_parser", 310}, {"qelasf_stream", 76},
        {"qelasf_stream", 83},  {"qelasf_stream", 88},  {"qelasf_stream", 92},  {"qelasf_stream", 121},
        {"qelasf_stream", 125}, {"qelasf_stream", 133}, {"qelasf_stream", 233}, {"qelasf_stream", 353},
        {"qelasf_codec", 704},  {"qelasf_codec", 706},  {"qelasf_codec", 710},  {"qelasf_codec", 712},
        {"qelasf_codec", 732},  {"qelasf_codec", 758},  {"qelasf_codec", 780},  {"convert", 0},
    };
    return std::find(sites.begin(), sites.end(), s) != sites.end();
}

// One parse under the fuzz target's rules; returns the status and adds
// what is wrong to `wrong`.
int replay(const std::string &path, const std::vector<uint8_t> &bytes, bool allocations_failed,
           std::vector<std::string> &wrong) {
    asf_metainfos *record = nullptr;
    const int status = qelasf_get_metainfos(path.c_str(), &record);
    if (status == 0) {
        qelasf_check::Options options;
        options.allocations_failed = allocations_failed;
        options.file_size = bytes.size();
        for (const std::string &p : qelasf_check::record_problems(record, options)) wrong.push_back(p);
    } else if (record) {
        wrong.push_back("status " + std::to_string(status) + " with a record");
        // Keeps the pointer away from the free below: after a failed parse nothing tells whether
        // it still points to a live record.
        record = nullptr;
    }
    // Must come before the look at the live blocks: what is still allocated after this call counts
    // as leaked.
    qelasf_free_metainfos(record);
    if (status != 0 && status != 10 && !(allocations_failed && status == 3))
        wrong.push_back("status " + std::to_string(status));
    for (const testhost::Block &b : testhost::live_blocks())
        wrong.push_back("leaked " + std::to_string(b.size) + " bytes from " + b.site.tag + ":" +
                        std::to_string(b.site.line));
    for (const std::string &m : testhost::misuse()) wrong.push_back(m);
    const int64_t furthest = testhost::furthest_read_end();
    const uint64_t limit = qelasf_check::read_limit(bytes.data(), bytes.size());
    if (furthest > 0 && static_cast<uint64_t>(furthest) > limit)
        wrong.push_back("read up to offset " + std::to_string(furthest) + " beyond the header object's end at " +
                        std::to_string(limit));
    const auto &allocations = testhost::allocations();
    const auto &left = testhost::file_left_at_allocations();
    // Both lists run in step: left[i] is what the file still held when allocation i was made. A
    // negative value is passed over before the cast, which would turn it into a huge number.
    for (size_t i = 0; i < allocations.size() && i < left.size(); ++i)
        if (!copies(allocations[i]) && left[i] >= 0 &&
            allocations[i].size > static_cast<uint64_t>(left[i]) + qelasf_check::kAllocationSlack)
            wrong.push_back("allocation of " + std::to_string(allocations[i].size) + " bytes at " + allocations[i].tag +
                            ":" + std::to_string(allocations[i].line) + " with " + std::to_string(left[i]) +
                            " bytes of the file left");
    return status;
}

class FuzzRegression : public testhost::HostTest, public testing::WithParamInterface<std::string> {};

TEST_P(FuzzRegression, KeepsTheRulesOfTheFuzzTarget) {
    const std::string path = (regression_dir() / GetParam()).string();
    const std::vector<uint8_t> bytes = corpus::read(path);
    std::vector<std::string> wrong;
    testhost::reset();
    replay(path, bytes, false, wrong);
    for (const std::string &w : wrong) ADD_FAILURE() << w;
}

TEST_P(FuzzRegression, KeepsThemWithEveryAllocationFailingOnce) {
    const std::string path = (regression_dir() / GetParam()).string();
    const std::vector<uint8_t> bytes = corpus::read(path);
    std::vector<std::string> wrong;
    testhost::reset();
    replay(path, bytes, false, wrong);
    // The undisturbed run tells how many allocations there are to fail; n counts them from 1.
    const size_t total = testhost::allocations().size();
    // The limit of 20 is looked at between runs, so the last run may still take the list beyond
    // it.
    for (size_t n = 1; n <= total && wrong.size() < 20; ++n) {
        testhost::reset();
        testhost::fail_allocation(n);
        std::vector<std::string> at_n;
        replay(path, bytes, true, at_n);
        for (const std::string &w : at_n) wrong.push_back("allocation " + std::to_string(n) + " failing: " + w);
    }
    for (const std::string &w : wrong) ADD_FAILURE() << w;
}

// GoogleTest fails a parameterized suite that ends up with no tests; this line allows a folder
// without findings.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);
INSTANTIATE_TEST_SUITE_P(Findings, FuzzRegression, testing::ValuesIn(inputs()),
                         [](const testing::TestParamInfo<std::string> &info) { return corpus::test_name(info.param); });

class FuzzRegressionFolder : public testhost::HostTest {};

// With no inputs the suite above is empty and passes, so a lost folder would go unnoticed without
// this test. README.md is skipped as an input and has to stay even when no finding is left.
TEST_F(FuzzRegressionFolder, IsThere) {
    EXPECT_TRUE(fs::is_directory(regression_dir())) << regression_dir();
    EXPECT_TRUE(fs::exists(regression_dir() / "README.md"));
}

}  // namespace
