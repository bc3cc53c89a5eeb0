// Agreement with independent readers on the corpus: the content list against
// mutagen's tags, and the file properties (duration, creation date, flags,
// maximum bit rate) against mutagen and ExifTool.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "qelasf.h"
#include "test_host.h"

namespace {

using nlohmann::json;

// What one mutagen attribute must look like in our content list.
struct Expected {
    std::string text;
    bool prefix = false;  // text is only the start of our value (a byte array's first bytes)
    size_t max_length = 0;  // for a prefix: the longest value it may be
    std::string origin;  // for messages
};

std::string show(const std::string &s) {
    std::ostringstream out;
    out << '"';
    for (unsigned char c : s.substr(0, 60)) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out << buf;
        } else {
            out << c;
        }
    }
    out << (s.size() > 60 ? "...\"" : "\"") << " (" << s.size() << " bytes)";
    return out.str();
}

std::string from_hex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// How we write a mutagen attribute, or none where we store nothing by design.
std::optional<Expected> expected_text(const json &attr) {
    const std::string type = attr.at("type");
    const json &v = attr.at("value");
    Expected e;
    e.origin = type;
    if (type == "ASFUnicodeAttribute") {
        // mutagen strips NULs at the ends; our converter ends the text at the first.
        std::string s = v.get<std::string>();
        s = s.substr(0, s.find('\0'));
        if (s.empty()) return std::nullopt;  // we never store an empty value
        e.text = s;
    } else if (type == "ASFBoolAttribute") {
        // mutagen shows true for the value 1 only, we write the number; the corpus holds only 0 and 1.
        e.text = v.get<bool>() ? "1" : "0";
    } else if (type == "ASFDWordAttribute" || type == "ASFQWordAttribute" || type == "ASFWordAttribute") {
        e.text = std::to_string(v.get<uint64_t>());
    } else if (type == "ASFByteArrayAttribute") {
        const size_t length = v.at("length");
        if (length > 4096) return std::nullopt;  // longer byte arrays are skipped by design
        const std::string head = from_hex(v.at("head_hex"));
        const size_t zero = head.find('\0');
        // Our entry copies the array as a text, so it ends at the first zero byte.
        if (zero != std::string::npos || head.size() == length) {
            e.text = head.substr(0, zero);
            if (e.text.empty()) return std::nullopt;
        } else {
            e.text = head;  // no zero among the first bytes mutagen shows
            e.prefix = true;
            e.max_length = length;
        }
    } else if (type == "ASFGUIDAttribute") {
        return std::nullopt;  // GUID values are skipped by design
    } else {
        ADD_FAILURE() << "unknown mutagen attribute type " << type;
        return std::nullopt;
    }
    return e;
}

bool matches(const Expected &e, const std::string &ours) {
    if (!e.prefix) return ours == e.text;
    return ours.compare(0, e.text.size(), e.text) == 0 && ours.size() <= e.max_length;
}

class OracleContentTest : public testhost::HostTest, public ::testing::WithParamInterface<corpus::File> {};

struct Result {
    asf_metainfos *record = nullptr;
    ~Result() { qelasf_free_metainfos(record); }
};

TEST_P(OracleContentTest, AgreesWithThePeers) {
    const corpus::File &file = GetParam();
    Result r;
    const int status = qelasf_get_metainfos(file.path.c_str(), &r.record);
    if (corpus::broken(file.name)) {
        EXPECT_EQ(status, 10);
        return;
    }
    ASSERT_EQ(status, 0);
    const json oracle = corpus::oracle(file.name);
    ASSERT_FALSE(oracle.empty()) << "no oracle for " << file.name;
    const asf_fileinfo &info = *r.record->fileinfo;
    const json &mutagen = oracle.at("mutagen");
    const json &exif = oracle.at("exiftool_numeric");

    // ---- content list against mutagen's tags ----
    // (mutagen gives up on the live broadcast file, whose content is then not compared.)
    if (mutagen.contains("tags")) {
        const json &tags = mutagen.at("tags");
        // Our list, by name. The content description's Description is our
        // "Comment"; mutagen calls it "Description" like an attribute of that name.
        std::map<std::string, std::vector<std::string>> ours;
        for (const asf_content *e = r.record->content_list; e; e = e->next) {
            ASSERT_NE(e->name, nullptr);
            ASSERT_NE(e->value, nullptr);
            std::string name = e->name;
            if (name == "Comment" && !tags.contains("Comment")) name = "Description";
            ours[name].push_back(e->value);
        }
        // mutagen groups its tags by object type while our list keeps the
        // header's object order, so values of one name compare as a multiset.
        for (const auto &[name, attrs] : tags.items()) {
            std::vector<Expected> wanted;
            for (const json &a : attrs)
                if (auto e = expected_text(a)) wanted.push_back(*e);
            std::stable_partition(wanted.begin(), wanted.end(), [](const Expected &e) { return !e.prefix; });
            std::vector<std::string> &have = ours[name];
            for (const Expected &e : wanted) {
                const auto it =
                    std::find_if(have.begin(), have.end(), [&](const std::string &v) { return matches(e, v); });
                if (it == have.end()) {
                    ADD_FAILURE() << name << ": mutagen's " << e.origin << " " << show(e.text)
                                  << (e.prefix ? " (first bytes)" : "") << " is missing from our list";
                } else {
                    have.erase(it);
                }
            }
        }
        for (const auto &[name, values] : ours)
            for (const std::string &v : values)
                ADD_FAILURE() << name << ": our value " << show(v) << " is not in mutagen's tags";
    }

    // ---- file properties ----
    // ExifTool keeps the Flags field as it is.
    const uint32_t flags = exif.at("ASF:Flags");
    EXPECT_EQ(info.broadcast, flags & 1u);
    EXPECT_EQ(info.seekable, (flags >> 1) & 1u);
    EXPECT_EQ(info.max_bitrate, exif.at("ASF:MaxBitrate").get<uint32_t>());

    // Duration: whole seconds of play time less preroll, truncated. mutagen's
    // length is the same difference in floating point, so allow its rounding.
    if (mutagen.contains("info")) {
        const double length = mutagen.at("info").at("length");
        EXPECT_EQ(info.duration, static_cast<uint32_t>(std::floor(length + 1e-6))) << "mutagen's length " << length;
    } else {
        // ExifTool's Duration is the play time without the preroll taken off.
        const double play_ms = std::round(exif.at("ASF:Duration").get<double>() * 1000);
        const double preroll_ms = exif.at("ASF:Preroll");
        EXPECT_EQ(info.duration, static_cast<uint32_t>(std::max(0.0, std::floor((play_ms - preroll_ms) / 1000))));
    }

    // Creation date, in UTC (the tests run with TZ=UTC).
    const std::string stamp = exif.at("ASF:CreationDate");  // "YYYY:MM:DD HH:MM:SSZ"
    std::optional<std::string> ours;
    if (info.creation_date && info.creation_time) ours = std::string(info.creation_date) + " " + info.creation_time;
    if (info.broadcast) {
        // A broadcast file's Creation Date is not valid yet: we give none, ExifTool shows the field.
        EXPECT_EQ(ours, std::nullopt);
    } else if (stamp == "0000:00:00 00:00:00Z") {
        // ExifTool shows a date at the 1970 epoch as zero; we show the epoch.
        EXPECT_EQ(ours, "1970-01-01 00:00:00");
    } else {
        ASSERT_EQ(stamp.size(), 20u);
        std::string date = stamp.substr(0, 10);
        std::replace(date.begin(), date.end(), ':', '-');
        EXPECT_EQ(ours, date + " " + stamp.substr(11, 8));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, OracleContentTest, ::testing::ValuesIn(corpus::files()),
                         [](const auto &info) { return corpus::test_name(info.param.name); });

}  // namespace
