// The entry points: statuses, console lines and ownership of the record.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "asf_writer.h"
#include "corpus.h"
#include "qelasf.h"
#include "test_host.h"

namespace {

using testhost::messages;

class EntryTest : public testhost::HostTest {};

TEST_F(EntryTest, MissingPathAnswers9WithOneLineAndLeavesThePointer) {
    asf_metainfos sentinel{};
    asf_metainfos *record = &sentinel;
    EXPECT_EQ(qelasf_get_metainfos(nullptr, &record), 9);
    EXPECT_EQ(record, &sentinel);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"qelasf ERROR: [qelasf_get_metainfos: 75] invalid parameter: filepath not set"});
}

TEST_F(EntryTest, EmptyFileAnswers10) {
    asfw::TempFile file({});
    asf_metainfos *record = reinterpret_cast<asf_metainfos *>(1);
    EXPECT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 10);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "qelasf WARN : [asf_read_objheader: 34] reading object header failed: ERR_EOF",
                              "qelasf ERROR: [asf_parse_header_object: 195] asf_read_objheader failed",
                              "qelasf ERROR: [qelasf_get_metainfos: 107] parsing header object failed (-1)",
                          }));
}

TEST_F(EntryTest, MinimalHeaderParsesWithFileSizeFromDisk) {
    const asfw::Bytes bytes = asfw::concat({asfw::header({}), asfw::data_object()});
    asfw::TempFile file(bytes);
    asf_metainfos *record = nullptr;
    ASSERT_EQ(qelasf_get_metainfos(file.path().c_str(), &record), 0);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->fileinfo, nullptr);
    EXPECT_EQ(record->fileinfo->file_size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(record->content_list, nullptr);
    EXPECT_EQ(record->video_streams, nullptr);
    EXPECT_TRUE(messages().empty());
    qelasf_free_metainfos(record);
}

}  // namespace
