// The entry points: statuses, console lines and ownership of the record.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "asf_writer.h"
#include "corpus.h"
#include "qelasf.h"
#include "test_host.h"

namespace {

using testhost::messages;
using testhost::Site;
using Lines = std::vector<std::string>;

// Calls qelasf_get_metainfos on real files and checks four things together: the returned status,
// what happens to the caller's pointer, the exact console lines, and the tagged blocks that
// testhost recorded. Tests of failing calls start the pointer at a sentinel, so a pointer left
// alone (statuses 9 and 6) can be told from one set to null (10 and 3). Tests of successful calls
// keep the record in a Result and usually release it early to inspect the order of releases. The
// recordings are shared state, so loops call testhost::reset() before each case. The bracketed
// numbers in console lines are compared as text too.
class EntryTest : public testhost::HostTest {};

// A record from a successful call, released when the test leaves the scope
// (also when an assertion ends it early).
struct Result {
    // Null until a call succeeds, so the destructor also works when the call failed or never ran.
    // That relies on a free of null doing nothing, which FreeOfNoneDoesNothing checks.
    asf_metainfos *record = nullptr;
    // Tests that release the record themselves first swap null into this field with std::exchange;
    // otherwise this would free it a second time.
    ~Result() { qelasf_free_metainfos(record); }
};

// A UNIX socket bound to a fresh path: stat accepts the path, opening it
// for reading fails even for root.
class BoundSocket {
public:
    // A failure at any step leaves bound_ false instead of throwing, so a test must check bound()
    // before it uses the path.
    BoundSocket() {
        const char *dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
        // The process id keeps test programs running at the same time apart. Two objects in one
        // process would share the path, and the second would unlink the first one's socket.
        path_ = std::string(dir) + "/qelasf-sock-" + std::to_string(getpid()) + ".wma";
        // bind fails when the path already exists, for instance as a leftover of a run that was
        // killed.
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed because the copy below writes no terminating null; the bytes after the path
        // supply it.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path is a small fixed array. The comparison uses >= so that one byte stays free for
        // the terminating null; a long TMPDIR ends here with bound_ false, and the destructor
        // still closes the descriptor.
        if (path_.size() >= sizeof addr.sun_path) return;
        path_.copy(addr.sun_path, path_.size());
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    // Closing a UNIX socket does not remove its file, so the path has to be unlinked separately.
    ~BoundSocket() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    // A copy would close the same descriptor and unlink the same path a second time.
    BoundSocket(const BoundSocket &) = delete;
    BoundSocket &operator=(const BoundSocket &) = delete;
    bool bound() const { return bound_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(EntryTest, MissingPathAnswers9WithOneLineAndLeavesThePointer) {
    // The address of a local record serves as a value the library could not produce itself, so
    // finding it again afterwards proves the pointer was not written.
    asf_metainfos sentinel{};
    asf_metainfos *record = &sentinel;
    EXPECT_EQ(qelasf_get_metainfos(nullptr, &record), 9);
    EXPECT_EQ(record, &sentinel);
    // Comparing the whole list checks the text and also that nothing else was printed.
    EXPECT_EQ(messages(), Lines{"qelasf ERROR: [qelasf_get_metainfos: 75] invalid parameter: filepath not set"});
    EXPECT_TRUE(testhost::library_allocations().empty());
}

TEST_F(EntryTest, MissingResultPointerAnswers9BeforeAnythingElse) {
    asfw::TempFile file(asfw::header({}));
    // The cast gives all three entries the type const char *, without which the braced list has no
    // common type. The null path is the telling case: both arguments are missing, and the line
    // about metainfos shows that the result pointer is checked first.
    for (const char *path : {file.path().c_str(), static_cast<const char *>(nullptr), "/no/such/file.wma"}) {
        SCOPED_TRACE(path ? path : "no path");
        testhost::reset();
        EXPECT_EQ(qelasf_get_metainfos(path, nullptr), 9);
        EXPECT_EQ(messages(), Lines{"qelasf ERROR: [qelasf_get_metainfos: 73] invalid parameter: metainfos not set"});
        EXPECT_TRUE(testhost::library_allocations().empty());
    }
}

TEST_F(EntryTest, PathThatCannotBeReadAnswers6AndLeavesThePointer) {
    BoundSocket socket;
    // Without a bound socket the stat of its path would fail, and the case would meet the other
    // console line.
    ASSERT_TRUE(socket.bound()) << socket.path();
    // A FIFO without a writer would block an open for reading for ever, and
    // a directory is no file to read: only regular files are opened.
    const std::string fifo = socket.path() + ".fifo";
    // Mode 0600 lets the owner read the FIFO, so a refusal comes from the kind of file and not
    // from its permissions.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = QELASF_CORPUS_DIR;
    const std::string missing = "/no/such/dir/qelasf-missing.wma";
    // Two stages share status 6 and differ in their line. The missing path already fails at stat,
    // while the socket, the FIFO and the directory exist, pass stat and are turned down at the
    // open.
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {missing, "qelasf ERROR: [qelasf_get_metainfos: 80] given file not found: stat failed on file: " + missing},
        {"", "qelasf ERROR: [qelasf_get_metainfos: 80] given file not found: stat failed on file: "},
        {socket.path(),
         "qelasf ERROR: [qelasf_get_metainfos: 86] given file not found: cannot open file: " + socket.path()},
        {fifo, "qelasf ERROR: [qelasf_get_metainfos: 86] given file not found: cannot open file: " + fifo},
        {directory, "qelasf ERROR: [qelasf_get_metainfos: 86] given file not found: cannot open file: " + directory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        testhost::reset();
        asf_metainfos sentinel{};
        asf_metainfos *record = &sentinel;
        EXPECT_EQ(qelasf_get_metainfos(c.path.c_str(), &record), 6);
        EXPECT_EQ(record, &sentinel);
        EXPECT_EQ(messages(), Lines{c.line});
        EXPECT_TRUE(testhost::library_allocations().empty());
    }
    // The loop uses EXPECT only, so a failed check in one case does not skip this removal.
    unlink(fifo.c_str());
}

// The entry point answers 10 for each of these files and puts the parser's own code in the last
// line: -1 at the end of an empty file, -208 for a complete object of another type, -39 for a
// partial one. The text file has 8 bytes, fewer than the 24 of an object header. A header that
// follows a data object does not count, because the first object decides.
TEST_F(EntryTest, FileWithoutAHeaderObjectAnswers10AndNone) {
    const struct {
        const char *name;
        asfw::Bytes bytes;
        Lines lines;
    } cases[] = {
        {"empty file",
         {},
         {"qelasf WARN : [asf_read_objheader: 34] reading object header failed: ERR_EOF",
          "qelasf ERROR: [asf_parse_header_object: 195] asf_read_objheader failed",
          "qelasf ERROR: [qelasf_get_metainfos: 107] parsing header object failed (-1)"}},
        {"data object first",
         asfw::concat({asfw::data_object(), asfw::header({})}),
         {"qelasf ERROR: [asf_parse_header_object: 207] parsing header object failed: unknown header-type",
          "qelasf ERROR: [qelasf_get_metainfos: 107] parsing header object failed (-208)"}},
        {"file properties first",
         asfw::file_properties({}),
         {"qelasf ERROR: [asf_parse_header_object: 207] parsing header object failed: unknown header-type",
          "qelasf ERROR: [qelasf_get_metainfos: 107] parsing header object failed (-208)"}},
        {"short text file",
         asfw::Buf().bytes(std::string("#EXTM3U\n")),
         {"qelasf WARN : [asf_read_objheader: 38] reading object header failed: incomplete header",
          "qelasf ERROR: [asf_parse_header_object: 195] asf_read_objheader failed",
          "qelasf ERROR: [qelasf_get_metainfos: 107] parsing header object failed (-39)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        asfw::TempFile file(c.bytes);
        asf_metainfos sentinel{};
        asf_metainfos *record = &sentinel;
        EXPECT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 10);
        // Unlike statuses 6 and 9, this failure comes after the pointer was taken over: the
        // sentinel is replaced by null, and the caller has nothing to free.
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(messages(), c.lines);
        EXPECT_TRUE(testhost::live_blocks().empty());
    }
}

// A successful call on this kind of header makes the requests at 90 and 97. When the first fails
// there is nothing to give back; when the second fails, the block from the first must be released
// at 61.
TEST_F(EntryTest, FailedRecordAllocationsAnswer3AndNone) {
    asfw::TempFile file(asfw::header({}));
    const struct {
        size_t nth;
        Site failed;
        Lines lines;
        std::vector<Site> releases;
    } cases[] = {
        {1, {"qelasf", 90}, {"qelasf ERROR: [qelasf_get_metainfos: 92] not enough memory"}, {}},
        {2, {"qelasf", 97}, {"qelasf ERROR: [qelasf_get_metainfos: 99] not enough memory"}, {{"qelasf", 61}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nth);
        testhost::reset();
        testhost::fail_allocation(c.nth);
        asf_metainfos sentinel{};
        asf_metainfos *record = &sentinel;
        EXPECT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 3);
        EXPECT_EQ(record, nullptr);
        // Failed requests are recorded as well, so the list holds at least nth entries. nth counts
        // from one, hence the index nth - 1 below, which this assertion keeps in range.
        ASSERT_GE(testhost::allocations().size(), c.nth);
        EXPECT_EQ(testhost::allocations()[c.nth - 1], c.failed);
        EXPECT_EQ(messages(), c.lines);
        EXPECT_EQ(testhost::library_releases(), c.releases);
        EXPECT_TRUE(testhost::live_blocks().empty());
    }
}

TEST_F(EntryTest, MinimalHeaderParsesWithFileSizeFromDisk) {
    // The data object adds bytes after the header, so a file size taken from the header alone
    // would not match bytes.size().
    const asfw::Bytes bytes = asfw::concat({asfw::header({}), asfw::data_object()});
    asfw::TempFile file(bytes);
    Result result;
    // A reference to the field in Result: what the call stores lands there at once, and the
    // destructor covers the assertions that return early.
    asf_metainfos *&record = result.record;
    ASSERT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 0);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->fileinfo, nullptr);
    EXPECT_EQ(record->fileinfo->file_size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(record->content_list, nullptr);
    EXPECT_EQ(record->video_streams, nullptr);
    EXPECT_EQ(record->audio_streams, nullptr);
    EXPECT_EQ(record->fileinfo->bitrate_mode, nullptr);
    EXPECT_EQ(record->fileinfo->encrypted, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(testhost::library_allocations(), (std::vector<Site>{{"qelasf", 90}, {"qelasf", 97}}));
    qelasf_free_metainfos(std::exchange(record, nullptr));
    // The file info goes before the record that points to it. In the other order its address would
    // have to be read from freed memory.
    EXPECT_EQ(testhost::releases(), (std::vector<Site>{{"qelasf", 49}, {"qelasf", 61}}));
}

TEST_F(EntryTest, FileSizeIsTheSizeOnDiskNotTheStatedOne) {
    asfw::FileProps props;
    // Deliberately far from the real size, so a parser that trusted the field would fail the
    // comparison below.
    props.file_size = 123456789;
    props.play_duration = 30'000'000;  // 3 s
    const asfw::Bytes bytes = asfw::concat({asfw::header({asfw::file_properties(props)}), asfw::data_object()});
    asfw::TempFile file(bytes);
    Result result;
    asf_metainfos *&record = result.record;
    ASSERT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 0);
    ASSERT_NE(record->fileinfo, nullptr);
    EXPECT_EQ(record->fileinfo->file_size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(record->video_streams, nullptr) << "no stream properties, no streams";
    EXPECT_EQ(record->audio_streams, nullptr);
    qelasf_free_metainfos(std::exchange(record, nullptr));
}

// Callers may release a null record without a check, and the Result destructor depends on it.
TEST_F(EntryTest, FreeOfNoneDoesNothing) {
    qelasf_free_metainfos(nullptr);
    EXPECT_TRUE(testhost::releases().empty());
    EXPECT_TRUE(testhost::console_lines().empty());
}

// A header with something in every field and list of the record.
asfw::Bytes full_header() {
    asfw::FileProps props;
    // In 100-ns units since 1601 this is 2019-04-17 18:40:00 UTC. It must not be zero, which would
    // give no date and time texts to release.
    props.creation_date = 132'000'000'000'000'000ull;
    props.play_duration = 600'000'000;
    asfw::ContentDesc desc;
    desc.title = "Title";
    desc.author = "Author";
    desc.copyright = "(c)";
    desc.description = "hello";
    desc.rating = "G";
    asfw::StreamProps video{1};
    asfw::StreamProps audio{2};
    // The streams and the codec entries are listed in the same order, video first, so each stream
    // pairs with the entry of its own type.
    return asfw::header({
        asfw::file_properties(props),
        asfw::content_description(desc),
        asfw::extended_content_description(
            {asfw::text_attr("WM/AlbumTitle", "Album"), asfw::dword_attr("WM/TrackNumber", 7)}),
        asfw::video_stream(video, {}),
        asfw::audio_stream(audio, {}),
        asfw::codec_list({{1, "Windows Media Video 9", "Main Profile VBR", {}},
                          {2, "Windows Media Audio 9.2", "128 kbps, 44 kHz, stereo CBR", {}}}),
        asfw::header_extension({asfw::metadata({asfw::text_attr("WM/Composer", "Someone")})}),
    });
}

TEST_F(EntryTest, FullRecordIsReleasedBlockByBlockExactlyOnce) {
    asfw::TempFile file(asfw::concat({full_header(), asfw::data_object()}));
    Result result;
    asf_metainfos *&record = result.record;
    ASSERT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 0) << ::testing::PrintToString(messages());
    ASSERT_NE(record, nullptr);
    const asf_fileinfo *info = record->fileinfo;
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->creation_date, nullptr);
    EXPECT_NE(info->creation_time, nullptr);
    ASSERT_NE(info->bitrate_mode, nullptr);
    // The video entry of the codec list says VBR and the audio entry says CBR; the record as a
    // whole reports vbr.
    EXPECT_STREQ(info->bitrate_mode, "vbr");
    ASSERT_NE(record->content_list, nullptr);
    ASSERT_NE(record->video_streams, nullptr);
    ASSERT_NE(record->audio_streams, nullptr);
    // Only the record's blocks outlive the call: the working lists are gone.
    const size_t owned = testhost::live_blocks().size();
    qelasf_free_metainfos(std::exchange(record, nullptr));
    EXPECT_TRUE(testhost::live_blocks().empty()) << owned << " blocks were owned";
    const auto &rel = testhost::releases();
    // The list also holds what the parser released while it worked, so the test counts single
    // sites instead of comparing the whole list. Sites 46 to 48 do not occur for the minimal
    // record, which releases only at 49 and 61.
    for (const Site &s : {Site{"qelasf", 46}, Site{"qelasf", 47}, Site{"qelasf", 48}, Site{"qelasf", 49},
                          Site{"qelasf", 61}})
        EXPECT_EQ(std::count(rel.begin(), rel.end(), s), 1) << s.tag << ":" << s.line;
    EXPECT_EQ(rel.back(), (Site{"qelasf", 61})) << "the record goes last";
}

TEST_F(EntryTest, StreamPositionsCountRecordsOfEveryType) {
    // Stream 2 only appears in the bitrate properties: a working record that
    // is neither video nor audio, yet it takes position 1, so the audio
    // stream at position 2 pairs with the third codec entry.
    asfw::StreamProps video{1};
    asfw::StreamProps audio{3};
    // Positions run 0 for stream 1, 1 for stream 2 and 2 for stream 3. If only video and audio
    // were counted, the audio stream would stand at position 1 and get the name "Wrong audio
    // codec".
    const asfw::Bytes bytes = asfw::header({
        asfw::video_stream(video, {}),
        asfw::stream_bitrate_properties({{2, 5000}}),
        asfw::audio_stream(audio, {}),
        asfw::codec_list({{1, "Video codec", "", {}}, {2, "Wrong audio codec", "", {}}, {2, "Audio codec", "", {}}}),
    });
    asfw::TempFile file(bytes);
    Result result;
    asf_metainfos *&record = result.record;
    ASSERT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 0) << ::testing::PrintToString(messages());
    ASSERT_NE(record->video_streams, nullptr);
    ASSERT_NE(record->audio_streams, nullptr);
    // Single entries in both lists show that the stream known only from its bit rate does not
    // reach the record.
    EXPECT_EQ(record->video_streams->next, nullptr);
    EXPECT_EQ(record->audio_streams->next, nullptr);
    EXPECT_EQ(record->video_streams->number, 1u);
    // The number is the one stated in the file, not the position used to find the codec entry.
    EXPECT_EQ(record->audio_streams->number, 3u);
    ASSERT_NE(record->video_streams->codec_entry_name, nullptr);
    EXPECT_STREQ(record->video_streams->codec_entry_name, "Video codec");
    ASSERT_NE(record->audio_streams->codec_entry_name, nullptr);
    EXPECT_STREQ(record->audio_streams->codec_entry_name, "Audio codec");
    qelasf_free_metainfos(std::exchange(record, nullptr));
}

}  // namespace
