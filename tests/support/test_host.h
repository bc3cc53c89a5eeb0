// The test host: host services with bookkeeping, allocation-failure
// injection and capture of the library's console lines.
//
// The test executables define the five host functions themselves, so the
// shared library binds to these at load time. They also interpose the C
// library's fopen64: the library's opening of /dev/console yields a stream
// into the capture below, every other path is opened as usual. fdopen, fread,
// fread_unlocked, fseeko64 and fclose are interposed as well, only to note
// where a stream stands (see file_left_at_allocations and furthest_read_end).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testhost {

struct Site {
    std::string tag;  // source file of the library that made the call
    int line;
    // Bytes asked for (count x size for calloc, the copy's size for strdup,
    // the output's capacity for the converter); 0 for releases. Not part of
    // the comparison, so that sites compare by tag and line alone.
    size_t size = 0;
    bool operator==(const Site &o) const { return tag == o.tag && line == o.line; }
};
// gtest shows a site as tag:line.
inline void PrintTo(const Site &s, std::ostream *os) { *os << s.tag << ":" << s.line; }

struct Block {
    const void *address;
    size_t size;
    Site site;
};

// Forgets all bookkeeping, failure plans and captured lines, and releases
// every live block: lists held across it dangle.
void reset();

// Makes the nth host allocation from now on fail (1 = the next one);
// 0 makes none fail. The converter counts as an allocation.
void fail_allocation(size_t nth);

// Allocations made since reset(), in order (converter results have the
// tag "convert" and line 0).
const std::vector<Site> &allocations();

// Blocks still allocated, and misuse seen (double or foreign releases).
std::vector<Block> live_blocks();
const std::vector<std::string> &misuse();

// Releases made since reset(), in order.
const std::vector<Site> &releases();

// The same two, without the log's timestamps (tag "qelasf_intern"), which
// come and go with every console line.
std::vector<Site> library_allocations();
std::vector<Site> library_releases();

// For each allocation of allocations(): the bytes that the file of the stream
// last opened, read or moved through fopen64/fdopen/fread/fseeko64 still held behind
// that stream's position when the allocation was asked for; -1 when unknown.
const std::vector<int64_t> &file_left_at_allocations();
// The largest stream offset that an fread has reached since reset() (the end
// of the bytes read), or -1 when nothing was read.
int64_t furthest_read_end();
// The most bytes that were allocated at once since reset().
size_t peak_live_bytes();

// Console lines written since reset(), without their end of line.
const std::vector<std::string> &console_lines();

// When false, opening /dev/console fails as on a machine without one, so
// the library writes to standard error.
void set_console_available(bool available);

// A console line without its timestamp: "qelasf LEVEL: [function: line] message".
std::string strip_stamp(const std::string &line);
// console_lines() without their timestamps.
std::vector<std::string> messages();

// Base fixture: resets the host before each test and, after it, expects no
// live block and no misuse.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace testhost
