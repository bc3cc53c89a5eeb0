// Typed value readers (UTF-16 strings, byte arrays, decimal numbers) and the
// genre names.
#include <stdio.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "qelasf.h"
#include "qelasf_host.h"
#include "qelasf_intern.h"
#include "streams.h"
#include "test_host.h"
#include "utf16.h"

namespace {

using teststream::FileStream;
using teststream::MemStream;

using testhost::library_allocations;
using testhost::library_releases;
using testhost::messages;
using testhost::Site;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Adds nothing to HostTest but a suite name for the reader tests.
class ReadersTest : public testhost::HostTest {};

// A text slot that releases what a reader left in it.
struct Slot {
    char *text = nullptr;
    // Releases any non-null text, so kUntouched must never be left in a Slot: the destructor would
    // hand the address 0x1 to the release function. Tests that expect a failure use a plain
    // pointer instead.
    ~Slot() {
        if (text) slab_cbcontext_free(text, "test", 0);
    }
};


// Looks at every recorded allocation, including the stamps of log lines, and answers 0 when there
// were none.
size_t largest_allocation() {
    size_t largest = 0;
    for (const Site &s : testhost::allocations()) largest = std::max(largest, s.size);
    return largest;
}

// Differs from null on purpose, so that a test can tell a slot that was never written from one
// that was set to none.
char *const kUntouched = reinterpret_cast<char *>(0x1);  // never dereferenced

// ---- asf_read_wchar_string ------------------------------------------------------------

TEST_F(ReadersTest, WcharOfLengthZeroGivesAnOwnedEmptyTextAndReadsNothing) {
    // A length of 0 has to succeed even when the counter has nothing left.
    for (uint32_t counter : {0u, 7u}) {
        SCOPED_TRACE(counter);
        // Clears what the previous row recorded, so that the exact lists below describe this row
        // alone.
        testhost::reset();
        MemStream in({'a', 0, 'b', 0});
        Slot slot;
        uint32_t remaining = counter;
        EXPECT_EQ(asf_read_wchar_string(in.get(), 0, &slot.text, &remaining), 0);
        ASSERT_NE(slot.text, nullptr);
        EXPECT_STREQ(slot.text, "");
        EXPECT_EQ(remaining, counter);
        EXPECT_EQ(in.position(), 0);
        EXPECT_EQ(testhost::allocations(), (std::vector<Site>{{"qelasf_utils", 231}}));
        EXPECT_TRUE(messages().empty());
    }
}

// Three units take 6 bytes and only 5 are left. The reader refuses this itself, with its own code
// and without a message, before it allocates or calls asf_read_bytes; the array reader below
// leaves the same check to asf_read_bytes and gets -192.
TEST_F(ReadersTest, WcharLongerThanTheCounterFails237WithoutReading) {
    MemStream in(asfw::utf16("abc"));
    char *slot = kUntouched;
    uint32_t remaining = 5;
    EXPECT_EQ(asf_read_wchar_string(in.get(), 6, &slot, &remaining), -237);
    EXPECT_EQ(slot, kUntouched);
    EXPECT_EQ(remaining, 5u);
    EXPECT_EQ(in.position(), 0);
    EXPECT_TRUE(testhost::allocations().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(ReadersTest, WcharConvertsUtf16ToUtf8AndConsumesItsBytes) {
    const struct {
        const char *name;
        Bytes bytes;
        std::string text;
    } cases[] = {
        {"abc", asfw::utf16("abc"), "abc"},
        {"abc with its NUL", asfw::utf16("abc", true), "abc"},
        {"non-ASCII and a surrogate pair", asfw::utf16("Bj\xC3\xB6rk \xF0\x9F\x8E\xB5"),
         "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5"},
        {"one NUL character", asfw::utf16("", true), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Bytes bytes = c.bytes;
        bytes.push_back('x');  // a byte that belongs to the next field
        MemStream in(bytes);
        Slot slot;
        // The length counts bytes, not characters: "abc" is 6, or 8 with its NUL.
        const auto length = static_cast<uint32_t>(c.bytes.size());
        // Three spare bytes show that exactly the length is taken off: 6 + 3 leaves 3.
        uint32_t remaining = length + 3;
        EXPECT_EQ(asf_read_wchar_string(in.get(), length, &slot.text, &remaining), 0);
        ASSERT_NE(slot.text, nullptr);
        EXPECT_EQ(std::string(slot.text), c.text);
        EXPECT_EQ(remaining, 3u);
        EXPECT_EQ(in.position(), static_cast<long>(length));
        // The scratch buffer holds exactly the bytes read and is let go of.
        ASSERT_EQ(testhost::allocations(), (std::vector<Site>{{"qelasf_utils", 239}, {"convert", 0}}));
        EXPECT_EQ(testhost::allocations()[0].size, length);
        // Only the scratch buffer is released; the converted text stays with the caller, here the
        // Slot.
        EXPECT_EQ(testhost::releases(), (std::vector<Site>{{"qelasf_utils", 257}}));
        EXPECT_TRUE(messages().empty());
    }
}

// The converter sizes its block by a first pass over the text: that count has
// to match what the conversion writes for every kind of code unit, or the
// block is too small (or wastes memory on long texts).
TEST(Converter, SizesItsOutputExactly) {
    // UTF-8 for U+FFFD, the replacement character, expected wherever a surrogate has no partner.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        // Given as raw bytes where needed, because unpaired surrogates and cut units cannot be
        // produced from valid UTF-8.
        Bytes utf16;
        std::string utf8;
    } cases[] = {
        {"empty", {}, ""},
        {"one to three bytes", asfw::utf16("a\xC3\xB6\xE2\x82\xAC"), "a\xC3\xB6\xE2\x82\xAC"},
        {"surrogate pair", asfw::utf16("\xF0\x9F\x8E\xB5"), "\xF0\x9F\x8E\xB5"},
        {"unpaired high, then a letter", {0x00, 0xD8, 'B', 0}, fffd + "B"},
        {"unpaired low at the end", {'A', 0, 0x00, 0xDC}, "A" + fffd},
        {"high surrogate cut by the length", {0x3D, 0xD8, 0x00}, fffd},
        {"stops at the first NUL", {'A', 0, 0, 0, 'B', 0}, "A"},
        {"odd trailing byte", {'A', 0, 'B'}, "A"},
        // Runs of four ASCII units are taken a word at a time.
        {"ASCII words and a tail", asfw::utf16("abcdefghij"), "abcdefghij"},
        {"NUL inside a word", {'a', 0, 'b', 0, 0, 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0}, "ab"},
        {"non-ASCII inside a word", asfw::utf16("abc\xC3\xA9" "defgh\xE2\x82\xAC"), "abc\xC3\xA9" "defgh\xE2\x82\xAC"},
        {"0x80 and a high byte set inside a word", {'a', 0, 0x80, 0, 'b', 0, 'c', 0, 'd', 1, 'e', 0, 'f', 0, 'g', 0},
         "a\xC2\x80" "bc\xC5\xA4" "efg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t length = qelasf_host::utf8_length(c.utf16.data(), c.utf16.size());
        // The count follows the text and not the input size: the six bytes of "A", NUL, "B" give
        // 1, and the four bytes of a surrogate pair give 4.
        EXPECT_EQ(length, c.utf8.size());
        // The count leaves out the closing zero, hence the extra byte. The '#' filling makes sure
        // that this zero comes from the converter and not from the vector.
        std::vector<char> out(length + 1, '#');
        EXPECT_EQ(qelasf_host::utf16le_to_utf8(c.utf16.data(), c.utf16.size(), out.data()), length);
        EXPECT_EQ(std::string(out.data()), c.utf8);
    }
}

// Four of the six bytes exist. The counter stays at 10 although the file was read, because
// asf_read_bytes takes nothing off on failure.
TEST_F(ReadersTest, WcharCutByTheEndOfTheFileFails195AndLeavesTheSlot) {
    MemStream in({'a', 0, 'b', 0});
    char *slot = kUntouched;
    uint32_t remaining = 10;
    EXPECT_EQ(asf_read_wchar_string(in.get(), 6, &slot, &remaining), -195);
    EXPECT_EQ(slot, kUntouched);
    EXPECT_EQ(remaining, 10u);
    EXPECT_EQ(messages(), Lines{"qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)"});
    // The scratch buffer must not leak on the failing path. The library's own list is used here
    // since the log line allocates and releases a stamp, which the full lists would show too.
    EXPECT_EQ(library_releases(), (std::vector<Site>{{"qelasf_utils", 245}}));
}

// Success does not promise a text: a failed conversion answers 0 with a null slot, so callers have
// to check the pointer as well as the code.
TEST_F(ReadersTest, WcharThatTheConverterCannotTurnIntoTextSucceedsWithNone) {
    MemStream in(asfw::utf16("abc"));
    char *slot = kUntouched;
    uint32_t remaining = 6;
    testhost::fail_allocation(2);  // the buffer is the first allocation, the converter the second
    EXPECT_EQ(asf_read_wchar_string(in.get(), 6, &slot, &remaining), 0);
    EXPECT_EQ(slot, nullptr);
    // The bytes were consumed before the conversion, so the next field still starts in the right
    // place.
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(testhost::releases(), (std::vector<Site>{{"qelasf_utils", 257}}));
    EXPECT_TRUE(messages().empty());
}

// ---- asf_read_array_string -----------------------------------------------------------

TEST_F(ReadersTest, ArrayKeepsTheRawBytesAndAddsAZero) {
    const struct {
        const char *name;
        Bytes bytes;
        const char *text;
    } cases[] = {
        {"abc", {0x61, 0x62, 0x63}, "abc"},
        {"zero in the middle", {0x61, 0x00, 0x62}, "a"},
        {"zero first", {0x00, 0x61}, ""},
        {"no bytes", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        Bytes bytes = c.bytes;
        bytes.push_back('x');
        MemStream in(bytes);
        Slot slot;
        const auto length = static_cast<uint32_t>(c.bytes.size());
        uint32_t remaining = length + 2;
        EXPECT_EQ(asf_read_array_string(in.get(), length, &slot.text, &remaining), 0);
        ASSERT_NE(slot.text, nullptr);
        EXPECT_STREQ(slot.text, c.text);
        // Built from pointer and length, since a plain C string would stop at the first zero: for
        // 0x61 0x00 0x62 it would see only "a".
        EXPECT_EQ(std::string(slot.text, length), std::string(c.bytes.begin(), c.bytes.end()))
            << "the bytes after a zero stay";
        EXPECT_EQ(slot.text[length], '\0');
        EXPECT_EQ(remaining, 2u);
        EXPECT_EQ(in.position(), static_cast<long>(length));
        ASSERT_EQ(testhost::allocations(), (std::vector<Site>{{"qelasf_utils", 264}}));
        // One byte more than the data for the closing zero, so even an empty array takes an
        // allocation of 1.
        EXPECT_EQ(testhost::allocations()[0].size, length + 1);
        EXPECT_TRUE(messages().empty());
    }
}

// Unlike the UTF-16 reader, this one sets the slot to none on every failure and logs a refusal by
// the counter too.
TEST_F(ReadersTest, ArrayThatCannotBeReadFailsWithNoneInTheSlot) {
    const struct {
        const char *name;
        size_t file_bytes;
        // For a length of 0xFFFFFFFF, adding the closing zero in 32 bits would wrap the size to 0,
        // which is why the counter has to be checked before the allocation.
        uint32_t length, counter;
        int code;
        bool allocates;
    } cases[] = {
        // Longer than the object: refused before anything is allocated.
        {"above the counter", 16, 6, 5, -192, false},
        {"far above the counter", 16, 0xFFFFFFFFu, 100, -192, false},
        {"file ends first", 3, 6, 10, -195, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        MemStream in(Bytes(c.file_bytes, 0x41));
        char *slot = kUntouched;
        uint32_t remaining = c.counter;
        EXPECT_EQ(asf_read_array_string(in.get(), c.length, &slot, &remaining), c.code);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(remaining, c.counter);
        EXPECT_EQ(messages(),
                  Lines{"qelasf ERROR: [asf_read_array_string: 269] asf_read_bytes failed (" +
                        std::to_string(c.code) + ")"});
        // When the counter allows the length, the buffer exists before the read fails and has to
        // be released again.
        if (c.allocates) {
            EXPECT_EQ(library_allocations(), (std::vector<Site>{{"qelasf_utils", 264}}));
            EXPECT_EQ(library_releases(), (std::vector<Site>{{"qelasf_utils", 270}}));
        } else {
            EXPECT_TRUE(library_allocations().empty());
        }
    }
}

// A length read from a small file that claims more bytes than the file
// holds is never allocated.
TEST_F(ReadersTest, LengthsBeyondTheEndOfTheFileAreNotAllocated) {
    const struct {
        const char *name;
        // Both readers share this signature, so one table can drive them.
        int (*reader)(FILE *, uint32_t, char **, uint32_t *);
        uint32_t length;
        std::string line;
        // True for the array reader, which clears the slot on failure, and false for the UTF-16
        // reader, which leaves it alone.
        bool slot_none;
    } cases[] = {
        {"wchar of 65535 bytes", asf_read_wchar_string, 65535,
         "qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)", false},
        {"wchar of 4 GiB", asf_read_wchar_string, 0xFFFFFFF0u,
         "qelasf ERROR: [asf_read_wchar_string: 244] asf_read_bytes failed (-195)", false},
        {"array of 5000 bytes", asf_read_array_string, 5000,
         "qelasf ERROR: [asf_read_array_string: 269] asf_read_bytes failed (-195)", true},
        {"array of 4 GiB", asf_read_array_string, 0xFFFFFFF0u,
         "qelasf ERROR: [asf_read_array_string: 269] asf_read_bytes failed (-195)", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        FileStream in(Bytes(100, 0x41));
        ASSERT_NE(in.get(), nullptr);
        char *slot = kUntouched;
        // The largest possible counter never refuses a length, so -195 has to come from the size
        // of the file.
        uint32_t remaining = 0xFFFFFFFFu;
        EXPECT_EQ(c.reader(in.get(), c.length, &slot, &remaining), -195);
        EXPECT_EQ(slot, c.slot_none ? nullptr : kUntouched);
        EXPECT_EQ(remaining, 0xFFFFFFFFu);
        EXPECT_EQ(messages(), Lines{c.line});
        // The bound lies below 5000, the smallest length in the table. Size is checked rather than
        // the number of allocations, because the log line makes a small one for its stamp.
        EXPECT_LT(largest_allocation(), 4096u);
    }
}

// The counterpart of the test above: lengths of the same order must still be read when the file
// really holds them, so the check may not simply refuse large values.
TEST_F(ReadersTest, LongTextsThatTheFileHoldsAreRead) {
    Bytes bytes = asfw::utf16(std::string(3000, 'w'));  // 6000 bytes
    const Bytes raw(5000, 'r');
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    FileStream in(bytes);
    ASSERT_NE(in.get(), nullptr);
    // 6000 + 5000, so both reads together bring the counter to exactly 0.
    uint32_t remaining = 11000;
    Slot wide, array;
    ASSERT_EQ(asf_read_wchar_string(in.get(), 6000, &wide.text, &remaining), 0);
    // Starts where the first read stopped; a wrong number of bytes consumed there would shift this
    // text.
    ASSERT_EQ(asf_read_array_string(in.get(), 5000, &array.text, &remaining), 0);
    EXPECT_EQ(std::string(wide.text), std::string(3000, 'w'));
    EXPECT_EQ(std::string(array.text), std::string(5000, 'r'));
    EXPECT_EQ(remaining, 0u);
}

// ---- number readers ---------------------------------------------------------------------

using NumberReader = int (*)(FILE *, char **, uint32_t *);

// Ties each reader to what the tests expect of it, so that all three run through the same checks.
struct NumberReaderInfo {
    const char *function;
    NumberReader reader;
    uint32_t width;
    // read_log is the number in the message for a failed read, alloc_line the one recorded with
    // the allocation of the text.
    int read_log, alloc_line;
    size_t alloc_size;
};

// The largest 64-bit value, 18446744073709551615, has twenty digits; the closing zero makes 21.
const NumberReaderInfo kQword{"asf_read_qword_string", asf_read_qword_string, 8, 280, 285, 21};
// Twenty bytes leave room to spare: 4294967295 needs 11 with its zero, and 65535 needs 6.
const NumberReaderInfo kDword{"asf_read_dword_string", asf_read_dword_string, 4, 298, 303, 20};
const NumberReaderInfo kWord{"asf_read_word_string", asf_read_word_string, 2, 316, 321, 20};

TEST_F(ReadersTest, NumbersAreWrittenInUnsignedDecimal) {
    const struct {
        const NumberReaderInfo &kind;
        // In file order, lowest byte first: 0x2C 0x01 is 0x012C, or 300. A top byte of 0x80 gives
        // 2147483648 and not a negative number.
        Bytes bytes;
        const char *text;
    } cases[] = {
        {kQword, Bytes(8, 0xFF), "18446744073709551615"},
        {kQword, Bytes(8, 0x00), "0"},
        {kQword, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, "578437695752307201"},
        {kDword, Bytes(4, 0xFF), "4294967295"},
        {kDword, {0x01, 0x00, 0x00, 0x00}, "1"},
        {kDword, {0x00, 0x00, 0x00, 0x80}, "2147483648"},
        {kWord, Bytes(2, 0xFF), "65535"},
        {kWord, {0x2C, 0x01}, "300"},
        {kWord, {0x00, 0x00}, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind.function) + " " + c.text);
        testhost::reset();
        Bytes bytes = c.bytes;
        // This byte belongs to the next field and must stay unread; the counter includes it and so
        // ends at 1.
        bytes.push_back(0x33);
        MemStream in(bytes);
        Slot slot;
        uint32_t remaining = c.kind.width + 1;
        EXPECT_EQ(c.kind.reader(in.get(), &slot.text, &remaining), 0);
        ASSERT_NE(slot.text, nullptr);
        EXPECT_STREQ(slot.text, c.text);
        EXPECT_EQ(remaining, 1u);
        EXPECT_EQ(in.position(), static_cast<long>(c.kind.width));
        ASSERT_EQ(testhost::allocations(), (std::vector<Site>{{"qelasf_utils", c.kind.alloc_line}}));
        EXPECT_EQ(testhost::allocations()[0].size, c.kind.alloc_size);
        EXPECT_TRUE(messages().empty());
    }
}

// The value is read before the text is allocated, so a failed read leaves neither an allocation
// nor a change to the slot.
TEST_F(ReadersTest, NumberThatCannotBeReadLogsAndLeavesTheSlot) {
    for (const NumberReaderInfo *kind : {&kQword, &kDword, &kWord}) {
        const struct {
            const char *name;
            size_t file_bytes;
            // One less than the width is the tightest refusal: 7 for a qword, 3 for a dword, 1 for
            // a word.
            uint32_t counter;
            int code;
        } cases[] = {
            {"one byte too few on the counter", 16, kind->width - 1, -192},
            {"nothing on the counter", 16, 0, -192},
            {"file ends first", kind->width - 1, 100, -195},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(kind->function) + ": " + c.name);
            testhost::reset();
            MemStream in(Bytes(c.file_bytes, 0x31));
            char *slot = kUntouched;
            uint32_t remaining = c.counter;
            EXPECT_EQ(kind->reader(in.get(), &slot, &remaining), c.code);
            EXPECT_EQ(slot, kUntouched);
            EXPECT_EQ(remaining, c.counter);
            // Checked only for a refusal by the counter; when the file ends first, the read has
            // been tried and the position may have moved.
            if (c.code == -192) EXPECT_EQ(in.position(), 0);
            EXPECT_EQ(messages(), Lines{"qelasf ERROR: [" + std::string(kind->function) + ": " +
                                        std::to_string(kind->read_log) + "] asf_read_bytes failed (" +
                                        std::to_string(c.code) + ")"});
            EXPECT_TRUE(library_allocations().empty());
        }
    }
}

// ---- genre names ------------------------------------------------------------------------

TEST_F(ReadersTest, GenreNumbersGiveTheirNames) {
    const struct {
        // Signed, so a number read as unsigned 32 bits can arrive negative: UINT32_MAX becomes -1
        // and has to fall back to "Other" instead of indexing before the table.
        int genre;
        const char *name;
    } cases[] = {
        {0, "Blues"},       {12, "Other"},       {14, "R&B"},         {17, "Rock"},
        {58, "Cult"},       {67, "Psychadelic"}, {85, "Bebob"},       {123, "A capella"},
        {125, "Dance Hall"}, {126, "Other"},     {255, "Other"},      {-1, "Other"},
        {static_cast<int>(UINT32_MAX), "Other"}, {INT_MIN, "Other"}, {INT_MAX, "Other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.genre);
        ASSERT_NE(asf_get_genre_as_string(c.genre), nullptr);
        // Spelling counts: the names are compared exactly as they stand. 125 is the last number
        // with a name of its own here, and 126 already falls back.
        EXPECT_STREQ(asf_get_genre_as_string(c.genre), c.name);
    }
    // Nothing is allocated for a name, so callers must not release it.
    EXPECT_TRUE(testhost::allocations().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(ReadersTest, GenreNamesAreConstantTexts) {
    // Addresses are compared here, not texts: repeated calls have to answer the same constant.
    EXPECT_EQ(asf_get_genre_as_string(17), asf_get_genre_as_string(17));
    // Unknown numbers answer the very text of genre 12.
    EXPECT_EQ(asf_get_genre_as_string(126), asf_get_genre_as_string(12));
    EXPECT_EQ(asf_get_genre_as_string(-1), asf_get_genre_as_string(12));
    EXPECT_NE(asf_get_genre_as_string(0), asf_get_genre_as_string(125));
}

}  // namespace
