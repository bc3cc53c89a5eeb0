// Reading primitives, byte order, owned texts and the diagnostic log.
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "qelasf_host.h"
#include "qelasf_intern.h"
#include "streams.h"
#include "test_host.h"

namespace {

using teststream::FileStream;
using teststream::MemStream;

using testhost::Site;

// Adds no state of its own to HostTest; it only groups the tests below under one suite name.
class PrimitivesTest : public testhost::HostTest {};

// ---- asf_read_bytes ---------------------------------------------------------------

struct ReadCase {
    const char *name;
    size_t file_bytes;
    uint32_t counter;
    uint32_t length;
    // Expected result: -192 when the counter is smaller than the length, -195 when the file ends
    // first, 0 on success.
    int code;
    // Same as counter on every failing row, and counter minus length on success, as in 10 - 4 = 6.
    uint32_t counter_after;
};

// The -192 rows have ten bytes in the file, so only the counter can refuse them. With 5 left and a
// length of 0xFFFFFFFF, a check that subtracted first would wrap to 6 and let the read through.
TEST_F(PrimitivesTest, ReadBytesChecksTheCounterBeforeTheFile) {
    const ReadCase cases[] = {
        {"three left for four", 10, 3, 4, -192, 3},
        {"counter far below length", 10, 5, 0xFFFFFFFFu, -192, 5},
        {"file ends first", 2, 10, 4, -195, 10},
        {"empty file", 0, 10, 1, -195, 10},
        {"exactly the rest", 4, 4, 4, 0, 0},
        {"part of the rest", 10, 10, 4, 0, 6},
        {"nothing with nothing left", 0, 0, 0, 0, 0},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(c.file_bytes);
        // The values count up from 0x41, so each position holds a different byte and a read from
        // the wrong offset fails the comparison.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
        MemStream in(bytes);
        ASSERT_NE(in.get(), nullptr);
        // Sixteen bytes suffice because the longest length that gets past the counter is 4; the
        // huge one has to be refused before anything is written.
        uint8_t buffer[16] = {};
        uint32_t counter = c.counter;
        EXPECT_EQ(asf_read_bytes(in.get(), buffer, c.length, &counter), c.code);
        EXPECT_EQ(counter, c.counter_after);
        if (c.code == -192) EXPECT_EQ(ftell(in.get()), 0) << "nothing may be read";
        if (c.code == 0) {
            EXPECT_EQ(ftell(in.get()), static_cast<long>(c.length));
            // An empty vector may answer a null data(), which memcmp must not be given even for a
            // length of 0.
            if (c.length > 0) EXPECT_EQ(std::memcmp(buffer, bytes.data(), c.length), 0);
        }
    }
    // Failures of asf_read_bytes are silent; reporting them is left to the callers.
    EXPECT_TRUE(testhost::console_lines().empty());
}

// ---- asf_skip_bytes ----------------------------------------------------------------

TEST_F(PrimitivesTest, SkipOfNothingLeavesTheStreamAlone) {
    // A stream at its end keeps its end-of-file indicator: no seek clears it.
    MemStream in({1, 2, 3});
    uint8_t buffer[4];
    // Asking for four bytes where three exist is what sets the end-of-file indicator; reading
    // exactly three would not.
    ASSERT_EQ(fread(buffer, 1, sizeof buffer, in.get()), 3u);
    ASSERT_TRUE(feof(in.get()));
    EXPECT_EQ(asf_skip_bytes(in.get(), 0), 0);
    EXPECT_TRUE(feof(in.get()));

    // A pipe cannot seek at all, yet skipping nothing succeeds silently.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    FILE *pipe_in = fdopen(fds[0], "rb");
    ASSERT_NE(pipe_in, nullptr);
    EXPECT_EQ(asf_skip_bytes(pipe_in, 0), 0);
    // The stream took over fds[0] through fdopen, so fclose closes that descriptor as well.
    fclose(pipe_in);
    EXPECT_TRUE(testhost::console_lines().empty());
}

// A seek beyond the end of a regular file is no error, so the skip cannot tell that the file is
// too short. Callers learn it from the next read.
TEST_F(PrimitivesTest, SkipPastTheEndOfAFileSucceedsAndTheNextReadMeetsTheEnd) {
    asfw::TempFile file({1, 2, 3, 4});
    FILE *in = fopen(file.path().c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(asf_skip_bytes(in, 2), 0);
    EXPECT_EQ(ftello(in), 2);
    // Lengths above the signed 32-bit range are still moves forward.
    EXPECT_EQ(asf_skip_bytes(in, 3000000000u), 0);
    // 2 + 3000000000. Taken as a signed 32-bit number the length would be -1294967296, a seek to
    // before the start.
    EXPECT_EQ(ftello(in), 3000000002LL);
    uint8_t b;
    uint32_t counter = 1;
    // The counter allows this byte, so -195 can only come from the end of the file.
    EXPECT_EQ(asf_read_bytes(in, &b, 1, &counter), -195);
    fclose(in);
    EXPECT_TRUE(testhost::console_lines().empty());
}

// Short skips read through the stream's buffer, so even a pipe moves on and a
// skip past its end succeeds; longer ones seek, which a pipe refuses.
TEST_F(PrimitivesTest, FailedSkipAnswers209WithTheSeekResult) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "0123456789", 10), 10);
    // With the writing end still open, a skip past the ten bytes would wait for more data instead
    // of meeting the end.
    close(fds[1]);
    FILE *pipe_in = fdopen(fds[0], "rb");
    ASSERT_NE(pipe_in, nullptr);
    EXPECT_EQ(asf_skip_bytes(pipe_in, 4), 0);
    EXPECT_EQ(fgetc(pipe_in), '4');
    // Five bytes remain after the '4', so this skip of 16 runs out of data and still answers 0.
    EXPECT_EQ(asf_skip_bytes(pipe_in, 16), 0);
    EXPECT_TRUE(testhost::messages().empty());
    EXPECT_EQ(asf_skip_bytes(pipe_in, 10000), -209);
    fclose(pipe_in);
    // The caller gets only -209; the result of fseek and the length appear in the message alone.
    EXPECT_EQ(testhost::messages(),
              std::vector<std::string>{
                  "qelasf ERROR: [asf_skip_bytes: 208] asf_skip_bytes failed: fseek return value: -1 - seek length: 10000"});
}

// ---- byte order -----------------------------------------------------------------------

TEST_F(PrimitivesTest, SwapsTurnLittleEndianFileBytesIntoValues) {
    const uint8_t file_bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

    uint16_t v16;
    std::memcpy(&v16, file_bytes, sizeof v16);
    // On a little-endian host the copy already holds 0x0201 and must stay as it is; on a
    // big-endian host it holds 0x0102 and the bytes must change places.
    swap_bytes_u16(&v16);
    EXPECT_EQ(v16, 0x0201u);

    uint32_t v32;
    std::memcpy(&v32, file_bytes, sizeof v32);
    swap_bytes_u32(&v32);
    EXPECT_EQ(v32, 0x04030201u);

    uint64_t v64;
    std::memcpy(&v64, file_bytes, sizeof v64);
    swap_bytes_u64(&v64);
    EXPECT_EQ(v64, 0x0807060504030201ull);

    // The high bit survives (no sign extension on the way).
    const uint8_t high[8] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0x80};
    std::memcpy(&v16, high, sizeof v16);
    swap_bytes_u16(&v16);
    EXPECT_EQ(v16, 0xFEFFu);
    std::memcpy(&v32, high, sizeof v32);
    swap_bytes_u32(&v32);
    EXPECT_EQ(v32, 0xFCFDFEFFu);
    std::memcpy(&v64, high, sizeof v64);
    swap_bytes_u64(&v64);
    EXPECT_EQ(v64, 0x80F9FAFBFCFDFEFFull);
}

// ---- asf_setstring ----------------------------------------------------------------------

TEST_F(PrimitivesTest, SetstringCopiesOrLeavesTheSlot) {
    char *slot = nullptr;
    asf_setstring(&slot, "WMA");
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "WMA");
    EXPECT_EQ(testhost::allocations(), (std::vector<Site>{{"qelasf_utils", 183}}));

    // The pointer itself is compared later, because a fresh copy with equal text would pass a
    // comparison of the texts.
    char *const held = slot;
    asf_setstring(&slot, nullptr);
    EXPECT_EQ(slot, held) << "no source leaves the text in place";
    EXPECT_EQ(testhost::allocations().size(), 1u);
    slab_cbcontext_free(slot, "test", 0);

    const char source[] = "copy me";
    char *copy = nullptr;
    asf_setstring(&copy, source);
    ASSERT_NE(copy, nullptr);
    // The slot must own its text, so that the source may change or go away afterwards.
    EXPECT_NE(copy, source);
    EXPECT_STREQ(copy, source);
    slab_cbcontext_free(copy, "test", 0);
}

TEST_F(PrimitivesTest, SetstringWhoseCopyFailsLeavesNoneWithoutAMessage) {
    char *slot = nullptr;
    testhost::fail_allocation(1);
    asf_setstring(&slot, "lost");
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(testhost::console_lines().empty());
}

// ---- asf_time2isostr ----------------------------------------------------------------------

TEST_F(PrimitivesTest, TimestampTextIsLocalTimeInNineteenCharacters) {
    // The tests run with TZ=UTC, so local time is UTC here.
    const struct {
        // Signed and 64 bits wide: one row lies before 1970, and the last needs more than 32 bits.
        // That row is also the last second whose year has four digits, which keeps the text at
        // nineteen characters.
        int64_t seconds;
        const char *text;
    } cases[] = {
        {0, "1970-01-01 00:00:00"},
        {951825599, "2000-02-29 11:59:59"},
        {-1, "1969-12-31 23:59:59"},
        {253402300799LL, "9999-12-31 23:59:59"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *text = nullptr;
        asf_time2isostr(c.seconds, &text);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        slab_cbcontext_free(text, "test", 0);
    }
    EXPECT_EQ(testhost::allocations().front(), (Site{"qelasf_intern", 26}));
}

TEST_F(PrimitivesTest, TimestampWhoseAllocationFailsLeavesNone) {
    char *text = nullptr;
    testhost::fail_allocation(1);
    asf_time2isostr(0, &text);
    EXPECT_EQ(text, nullptr);
}

// ---- asf_log ----------------------------------------------------------------------------

// Runs fn with file descriptor 2 redirected into a temporary file; answers
// what was written there.
template <class Fn>
std::string capture_stderr(Fn fn) {
    // Text buffered earlier has to leave before the switch, or it would end up in the capture.
    fflush(stderr);
    FILE *sink = tmpfile();
    if (!sink) return "<no tmpfile>";
    const int saved = dup(2);
    dup2(fileno(sink), 2);
    fn();
    // Flushed while descriptor 2 still points at the sink; after the switch back, the remainder
    // would go to the real standard error.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // Both descriptors share one file offset, which the writes have moved to the end.
    rewind(sink);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, sink)) > 0) out.append(buf, n);
    fclose(sink);
    return out;
}

TEST_F(PrimitivesTest, LogLineHasStampLevelFunctionLineAndMessage) {
    asf_log("func", 12, ASF_LEVEL_WARN, "msg");
    asf_log("asf_other", -3, ASF_LEVEL_ERROR, "value %d of %s (%u)", -5, "x", 7u);
    const auto &lines = testhost::console_lines();
    ASSERT_EQ(lines.size(), 2u);
    // The time varies, so only its shape is matched. The level is padded to five columns, hence
    // the space after WARN.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} qelasf WARN : \[func: 12\] msg$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} qelasf ERROR: \[asf_other: -3\] value -5 of x \(7\)$)")))
        << lines[1];
    // One stamp per message, released after the console line.
    EXPECT_EQ(testhost::allocations(), (std::vector<Site>{{"qelasf_intern", 26}, {"qelasf_intern", 26}}));
    EXPECT_EQ(testhost::releases(), (std::vector<Site>{{"qelasf_intern", 44}, {"qelasf_intern", 44}}));
}

TEST_F(PrimitivesTest, LogFallsBackToStandardErrorWithoutAConsole) {
    testhost::set_console_available(false);
    const std::regex shape(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} qelasf WARN : \[asf_parse_header_object: 292\] n=10\n$)");
    const auto log = [] { asf_log("asf_parse_header_object", 292, ASF_LEVEL_WARN, "n=%u", 10u); };
    const std::string first = capture_stderr(log);
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    // Standard error is not closed: the next message gets there too.
    const std::string second = capture_stderr(log);
    EXPECT_TRUE(std::regex_match(second, shape)) << second;
    EXPECT_TRUE(testhost::console_lines().empty());
    // The stamp is released on this path too, at another site (53) than after a console line (44).
    EXPECT_EQ(testhost::releases(), (std::vector<Site>{{"qelasf_intern", 53}, {"qelasf_intern", 53}}));
}

TEST_F(PrimitivesTest, LogWithoutAStampShowsThePlaceholder) {
    testhost::fail_allocation(1);  // the stamp
    asf_log("asf_parse_header_object", 285, ASF_LEVEL_ERROR, "parsing header object failed (%d)", -230);
    EXPECT_EQ(testhost::allocations(), (std::vector<Site>{{"qelasf_intern", 26}}));
    EXPECT_EQ(testhost::console_lines(),
              std::vector<std::string>{
                  "xxxx-xx-xx xx:xx:xx qelasf ERROR: [asf_parse_header_object: 285] parsing header object failed (-230)"});
    // The stamp was never allocated, so there is nothing to release.
    EXPECT_TRUE(testhost::releases().empty());

    testhost::set_console_available(false);
    // The first message used up the earlier failure, so it has to be armed again.
    testhost::fail_allocation(1);
    const std::string written = capture_stderr([] { asf_log("f", 1, ASF_LEVEL_WARN, "m"); });
    // The placeholder replaces the time, which allows an exact comparison; unlike a console line,
    // this output ends in a newline.
    EXPECT_EQ(written, "xxxx-xx-xx xx:xx:xx qelasf WARN : [f: 1] m\n");
}

}  // namespace
