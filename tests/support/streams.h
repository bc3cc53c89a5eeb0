// Streams for driving the library's readers and parsers directly.
#pragma once

#include <stdio.h>

#include <cstdint>
#include <vector>

#include "asf_writer.h"

namespace teststream {

// A read-only stream over a copy of some bytes.
class MemStream {
public:
    explicit MemStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        const size_t size = bytes_.size();
        bytes_.push_back(0);  // fmemopen wants a buffer, also for no bytes
        file_ = fmemopen(bytes_.data(), size, "rb");
    }
    ~MemStream() {
        if (file_) fclose(file_);
    }
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;
    FILE *get() const { return file_; }
    long position() const { return ftell(file_); }

private:
    std::vector<uint8_t> bytes_;
    FILE *file_ = nullptr;
};

// A stream over a real file, which (unlike a memory stream) tells its size.
class FileStream {
public:
    explicit FileStream(const std::vector<uint8_t> &bytes) : file_(bytes), stream_(fopen(file_.path().c_str(), "rb")) {}
    ~FileStream() {
        if (stream_) fclose(stream_);
    }
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;
    FILE *get() const { return stream_; }
    long position() const { return ftell(stream_); }

private:
    asfw::TempFile file_;
    FILE *stream_;
};

}  // namespace teststream
