// Agreement with independent readers on the streams and codec entries of the
// shared corpus: stream numbers and kinds, image sizes, FourCCs, format
// tags, channels, sample rates, bits per sample and the codec list's names.
// The peers' findings are in the corpus oracle (ffprobe, MediaInfo, mutagen,
// ExifTool). Every difference that this library makes on purpose is listed
// below with its reason; any other difference fails.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corpus.h"
#include "qelasf.h"
#include "qelasf_host.h"
#include "qelasf_intern.h"
#include "test_host.h"

namespace {

using nlohmann::json;

// ---- differences by design ------------------------------------------------------------

struct Known {
    const char *file;
    uint32_t number;
    const char *reason;
};

// Streams that peers report and this library does not.
const Known kStreamsNotReported[] = {
    {"audioscan-wma92-mbr.wma", 1,
     "described only by the stream properties object inside its extended stream properties object, which is skipped"},
};

struct KnownPairing {
    const char *file;
    const char *kind;  // the first stream of this kind has no codec entry
    const char *reason;
};

// A stream is paired with the codec entry at its position in the working
// list; where objects come in another order than the codec list's entries,
// the first stream of a kind does not meet the entry that peers name.
const KnownPairing kUnpaired[] = {
    {"audioscan-wma92-mbr.wma", "audio", "stream 1, known only from its ESP, takes position 0 of the one entry"},
    {"hachoir-matrix_ping_pong-truncated.wmv", "audio",
     "bitrate records put audio stream 1 at position 0, where the video entry stands"},
    {"hachoir-matrix_ping_pong-truncated.wmv", "video",
     "video stream 2 stands at position 1, where the audio entry stands"},
    {"tika-testASF.asf", "audio", "bitrate records order the streams 2, 4, 1; stream 1 has no entry at position 2"},
    {"tika-testASF.asf", "video", "stream 2 at position 0 meets the audio entry (stream 4 meets the video entry)"},
};

const char *not_reported(const std::string &file, uint32_t number) {
    for (const Known &k : kStreamsNotReported)
        if (file == k.file && number == k.number) return k.reason;
    return nullptr;
}
const char *unpaired(const std::string &file, const std::string &kind) {
    for (const KnownPairing &k : kUnpaired)
        if (file == k.file && kind == k.kind) return k.reason;
    return nullptr;
}

// ---- what the peers say -------------------------------------------------------------------

// A number that a peer writes as a JSON number or as decimal text.
std::optional<long> number(const json &j, const char *key) {
    if (!j.is_object() || !j.contains(key)) return std::nullopt;
    const json &v = j.at(key);
    if (v.is_number_integer()) return v.get<long>();
    if (v.is_string() && !v.get<std::string>().empty()) return std::stol(v.get<std::string>());
    return std::nullopt;
}
std::optional<std::string> string(const json &j, const char *key) {
    if (!j.is_object() || !j.contains(key) || !j.at(key).is_string()) return std::nullopt;
    return j.at(key).get<std::string>();
}

// One stream as the peers see it. MediaInfo names each stream by its number
// (ID) and keeps the order of the stream properties objects (StreamOrder),
// which is also ffprobe's order once its attached pictures are left out.
struct PeerStream {
    uint32_t number;
    std::string kind;  // "video", "audio" or "image"
    json mediainfo;
    json ffprobe;  // null when ffprobe could not read the file
};

std::vector<PeerStream> peer_streams(const json &oracle, std::string &problem) {
    std::vector<PeerStream> out;
    const json &tracks = corpus::field(oracle, {"mediainfo", "tracks"});
    if (!tracks.is_array()) return out;
    for (const json &t : tracks) {
        const std::string type = t.value("@type", "");
        if (type != "Video" && type != "Audio" && type != "Image") continue;
        std::string kind = type;
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
        out.push_back({static_cast<uint32_t>(number(t, "ID").value_or(0)), kind, t, nullptr});
    }
    std::sort(out.begin(), out.end(), [](const PeerStream &a, const PeerStream &b) {
        return number(a.mediainfo, "StreamOrder").value_or(0) < number(b.mediainfo, "StreamOrder").value_or(0);
    });
    std::vector<json> probed;
    const json &streams = corpus::field(oracle, {"ffprobe", "streams"});
    if (streams.is_array())
        for (const json &s : streams) {
            // Attached pictures are WM/Picture attributes, and data streams
            // (command media) have no format: neither is a stream here.
            if (s.value("attached_pic", 0) == 1) continue;
            const std::string type = s.value("codec_type", "");
            if (type == "video" || type == "audio") probed.push_back(s);
        }
    if (probed.empty()) return out;
    if (probed.size() != out.size()) {
        problem = "ffprobe and MediaInfo list different streams";
        return out;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        const std::string type = probed[i].value("codec_type", "");
        if (type != (out[i].kind == "audio" ? "audio" : "video")) problem = "ffprobe and MediaInfo disagree on kinds";
        out[i].ffprobe = probed[i];
    }
    return out;
}

// ---- what this library says ------------------------------------------------------------------

struct Record {
    int status = -1;
    asf_metainfos *record = nullptr;
    explicit Record(const std::string &path) { status = qelasf_get_metainfos(path.c_str(), &record); }
    ~Record() { qelasf_free_metainfos(record); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

// The codec list as the header walk leaves it.
struct CodecList {
    int rc = -1;
    asf_codec *codecs = nullptr;
    explicit CodecList(const std::string &path) {
        FILE *in = fopen(path.c_str(), "rb");
        if (!in) return;
        asf_metainfos record{};
        asf_fileinfo info{};
        asf_stream *streams = nullptr;
        record.fileinfo = &info;
        rc = asf_parse_header_object(in, &record, &info, &streams, &codecs);
        fclose(in);
        asf_free_content_list(record.content_list);
        asf_free_stream_list(streams);
        for (char *text : {info.creation_date, info.creation_time, info.bitrate_mode})
            if (text) slab_cbcontext_free(text, "test", 0);
    }
    ~CodecList() { asf_free_codec_list(codecs); }
    CodecList(const CodecList &) = delete;
    CodecList &operator=(const CodecList &) = delete;
    const asf_codec *first(uint32_t type) const {
        for (const asf_codec *c = codecs; c; c = c->next)
            if (c->type == type) return c;
        return nullptr;
    }
};

std::string or_empty(const char *text) { return text ? text : ""; }
std::string trimmed(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// ---- the tests -----------------------------------------------------------------------------

struct CorpusFile {
    corpus::File file;
};
void PrintTo(const CorpusFile &f, std::ostream *os) { *os << f.file.name; }

std::vector<CorpusFile> readable_files() {
    std::vector<CorpusFile> out;
    for (const corpus::File &f : corpus::files())
        if (!corpus::broken(f.name)) out.push_back({f});
    return out;
}

class OracleStreamTest : public testhost::HostTest, public ::testing::WithParamInterface<CorpusFile> {};

TEST_P(OracleStreamTest, StreamsAndTheirFormatsAgreeWithThePeers) {
    const corpus::File &f = GetParam().file;
    const json oracle = corpus::oracle(f.name);
    std::string problem;
    const std::vector<PeerStream> peers = peer_streams(oracle, problem);
    ASSERT_EQ(problem, "");
    ASSERT_FALSE(peers.empty()) << "no peer lists the streams";
    Record ours(f.path);
    ASSERT_EQ(ours.status, 0);

    std::map<uint32_t, const asf_videostream *> videos;
    std::map<uint32_t, const asf_audiostream *> audios;
    for (const asf_videostream *v = ours.record->video_streams; v; v = v->next) videos[v->number] = v;
    for (const asf_audiostream *a = ours.record->audio_streams; a; a = a->next) audios[a->number] = a;

    size_t expected_video = 0, expected_audio = 0;
    for (const PeerStream &p : peers) {
        SCOPED_TRACE(p.kind + " stream " + std::to_string(p.number));
        const json &mi = p.mediainfo, &ff = p.ffprobe;
        if (p.kind == "image") {
            // A JFIF image stream is neither audio nor video: no record.
            EXPECT_EQ(videos.count(p.number) + audios.count(p.number), 0u);
            continue;
        }
        if (const char *reason = not_reported(f.name, p.number)) {
            EXPECT_EQ(videos.count(p.number) + audios.count(p.number), 0u) << reason;
            continue;
        }
        if (p.kind == "video") {
            ++expected_video;
            ASSERT_EQ(videos.count(p.number), 1u) << "missing";
            const asf_videostream &v = *videos[p.number];
            for (const json *j : {&ff, &mi}) {
                if (auto w = number(*j, j == &ff ? "width" : "Width")) EXPECT_EQ(v.width, *w);
                if (auto h = number(*j, j == &ff ? "height" : "Height")) EXPECT_EQ(v.height, *h);
            }
            if (auto tag = string(ff, "codec_tag_string")) EXPECT_EQ(or_empty(v.fourcc), *tag) << "ffprobe";
            if (auto id = string(mi, "CodecID")) EXPECT_EQ(or_empty(v.fourcc), *id) << "MediaInfo";
        } else {
            ++expected_audio;
            ASSERT_EQ(audios.count(p.number), 1u) << "missing";
            const asf_audiostream &a = *audios[p.number];
            if (auto tag = string(ff, "codec_tag")) EXPECT_EQ(a.format_tag, std::stoul(*tag, nullptr, 16)) << "ffprobe";
            if (auto id = string(mi, "CodecID")) EXPECT_EQ(a.format_tag, std::stoul(*id, nullptr, 16)) << "MediaInfo";
            for (const json *j : {&ff, &mi}) {
                if (auto c = number(*j, j == &ff ? "channels" : "Channels")) EXPECT_EQ(a.channels, *c);
                if (auto r = number(*j, j == &ff ? "sample_rate" : "SamplingRate")) EXPECT_EQ(a.samplerate, *r);
            }
            // ffprobe gives the decoder's sample size, 0 for these compressed
            // formats; MediaInfo gives the header's and leaves out a 0 (MP3).
            const long ff_bits = number(ff, "bits_per_sample").value_or(0);
            EXPECT_EQ(a.bits_per_sample, number(mi, "BitDepth").value_or(ff_bits));
        }
    }
    EXPECT_EQ(videos.size(), expected_video) << "streams that no peer reports";
    EXPECT_EQ(audios.size(), expected_audio) << "streams that no peer reports";
}

TEST_P(OracleStreamTest, CodecEntriesAgreeWithThePeers) {
    const corpus::File &f = GetParam().file;
    const json oracle = corpus::oracle(f.name);
    const json &mutagen = corpus::field(oracle, {"mutagen", "info"});
    const json &exif = corpus::field(oracle, {"exiftool"});
    CodecList list(f.path);
    ASSERT_EQ(list.rc, 0);
    Record ours(f.path);
    ASSERT_EQ(ours.status, 0);

    struct Kind {
        const char *name;
        uint32_t type;
        std::optional<std::string> peer_name, peer_description;  // as the peer shows them
        bool trimmed;                                            // the peer strips blanks around the texts
        const char *ours;                                        // the first public stream's entry name
        bool has_stream;
    };
    const asf_videostream *video = ours.record->video_streams;
    const asf_audiostream *audio = ours.record->audio_streams;
    Kind kinds[] = {
        {"video", 1, string(exif, "ASF:VideoCodecName"), string(exif, "ASF:VideoCodecDescription"), false,
         video ? video->codec_entry_name : nullptr, video != nullptr},
        {"audio", 2, string(exif, "ASF:AudioCodecName"), string(exif, "ASF:AudioCodecDescription"), false,
         audio ? audio->codec_entry_name : nullptr, audio != nullptr},
    };
    // mutagen names the first audio entry; it reads what ExifTool reads, with
    // the blanks around the texts stripped. It has its say where it read the file.
    if (auto name = string(mutagen, "codec_name"); name && !name->empty()) {
        Kind &a = kinds[1];
        if (a.peer_name) {
            EXPECT_EQ(trimmed(*a.peer_name), *name) << "ExifTool and mutagen disagree";
        } else {
            a.peer_name = name;
            a.peer_description = string(mutagen, "codec_description");
            a.trimmed = true;
        }
    }
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const asf_codec *entry = list.first(k.type);
        if (!k.peer_name) {
            EXPECT_EQ(entry, nullptr) << "no peer names a " << k.name << " entry";
            continue;
        }
        ASSERT_NE(entry, nullptr);
        const std::string name = or_empty(entry->name), description = or_empty(entry->description);
        EXPECT_EQ(k.trimmed ? trimmed(name) : name, *k.peer_name);
        EXPECT_EQ(k.trimmed ? trimmed(description) : description, k.peer_description.value_or(""));
        if (!k.has_stream) continue;
        if (const char *reason = unpaired(f.name, k.name)) {
            EXPECT_EQ(k.ours, nullptr) << reason;
        } else {
            EXPECT_EQ(or_empty(k.ours), name) << "the first stream is paired with the first entry";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, OracleStreamTest, ::testing::ValuesIn(readable_files()),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) {
                             return corpus::test_name(info.param.file.name);
                         });

}  // namespace
