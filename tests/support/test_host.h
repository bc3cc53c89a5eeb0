// The test host: host services with bookkeeping, allocation-failure
// injection and capture of the library's console lines.
//
// The test executables define the five host functions themselves, so the
// shared library binds to these at load time. They also interpose the C
// library's fopen64: the library's opening of /dev/console yields a stream
// into the capture below, every other path is opened as usual.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testhost {

struct Site {
    std::string tag;  // source file of the library that made the call
    int line;
    bool operator==(const Site &) const = default;
};

struct Block {
    const void *address;
    size_t size;
    Site site;
};

// Forgets all bookkeeping, failure plans and captured lines.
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
