/*
 * Reads a file through its own descriptor with pread into one block buffer, keeping its own
 * position in filePos_ instead of the descriptor's file offset. fill() loads the next block from
 * filePos_, stopping at the end bound. readLine sends a one-byte delimiter to a memchr scan and a
 * longer one to a prefix-table search. readBytes copies raw bytes across blocks. seek reuses the
 * buffer when the target lies inside the loaded block; otherwise it empties the buffer so the next
 * fill starts there.
 */
#include "documents/LMLineReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace LogMonitoring {

namespace {

// Appends only what keeps line within maxLength, and the caller still counts every byte. Example:
// size 98, max 100, length 5 appends 2 bytes.
void appendBounded(std::string& line, const char* data, size_t length, size_t maxLength) {
    if (line.size() >= maxLength) return;
    line.append(data, std::min(length, maxLength - line.size()));
}

}

LMLineReader::~LMLineReader() { close(); }

bool LMLineReader::open(const std::string& path) {
    close();
    // O_CLOEXEC keeps the descriptor from passing to programs started with exec.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    buffer_.resize(kBlockSize);
    return true;
}

bool LMLineReader::openDescriptor(int fd) {
    close();
    // The duplicate shares the caller's file offset, but pread never moves it, so the caller's own
    // reads on fd are not disturbed.
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return false;
    buffer_.resize(kBlockSize);
    return true;
}

void LMLineReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    eof_ = false;
    // limit_ is left as it is, so a bound set with setEnd still holds after the file is reopened.
    pos_ = end_ = 0;
    filePos_ = 0;
}

bool LMLineReader::seek(uint64_t position) {
    if (fd_ < 0) return false;
    eof_ = false;
    // bufferStart is the file position of buffer_[0]. Example: after a 1 MiB fill from 0, filePos_
    // and end_ are 1048576, so seek(100) only sets pos_ to 100.
    const uint64_t bufferStart = filePos_ - end_;
    if (position >= bufferStart && position <= filePos_) {
        pos_ = static_cast<size_t>(position - bufferStart);
        return true;
    }
    // Outside the loaded block the buffer is dropped, and the next read fills from the new
    // position.
    pos_ = end_ = 0;
    filePos_ = position;
    return true;
}

bool LMLineReader::size(uint64_t& bytes) const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool LMLineReader::fill() {
    if (fd_ < 0) return false;
    pos_ = end_ = 0;
    // At the bound no read is tried; end_ is already 0, so callers see the end of the data.
    if (filePos_ >= limit_) return false;
    // Example: limit 1000 and filePos_ 900 give want 100.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), limit_ - filePos_));
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(filePos_));
        // A read interrupted by a signal is retried. An error and the end of the file (0 bytes)
        // both count as no data.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        end_ = static_cast<size_t>(n);
        filePos_ += end_;
        return true;
    }
}

uint64_t LMLineReader::readLine(std::string& line, std::string_view delimiter, bool keepDelimiter,
                                size_t maxLength) {
    // An empty delimiter means a line feed, which is never kept whatever keepDelimiter says.
    if (delimiter.empty()) return readToByte(line, '\n', false, maxLength);
    if (delimiter.size() == 1) return readToByte(line, delimiter[0], keepDelimiter, maxLength);
    // readToText always keeps the delimiter and takes no keepDelimiter.
    return readToText(line, delimiter, maxLength);
}

uint64_t LMLineReader::readToByte(std::string& line, char delimiter, bool keepDelimiter, size_t maxLength) {
    uint64_t consumed = 0;
    for (;;) {
        if (pos_ == end_ && !fill()) {
            // consumed may be nonzero here: it is the last line, which has no delimiter.
            eof_ = true;
            return consumed;
        }
        const char* begin = buffer_.data() + pos_;
        const size_t available = end_ - pos_;
        const void* hit = memchr(begin, delimiter, available);
        if (hit) {
            const size_t length = static_cast<const char*>(hit) - begin;
            appendBounded(line, begin, keepDelimiter ? length + 1 : length, maxLength);
            pos_ += length + 1;
            // The count includes the delimiter even when it was not appended.
            return consumed + length + 1;
        }
        appendBounded(line, begin, available, maxLength);
        consumed += available;
        pos_ = end_;
    }
}

// Finds the first occurrence of a delimiter of several bytes, even across blocks and after a
// partial match (the bytes of a partial match stay in the line). The delimiter is kept.
uint64_t LMLineReader::readToText(std::string& line, std::string_view delimiter, size_t maxLength) {
    // Prefix table of the delimiter, so that a partial match never re-reads the file.
    std::vector<size_t> fail(delimiter.size(), 0);
    // fail[i] is the length of the longest proper prefix of the delimiter that ends at
    // delimiter[i]. Example "abab": 0,0,1,2.
    for (size_t i = 1, k = 0; i < delimiter.size(); ++i) {
        while (k > 0 && delimiter[i] != delimiter[k]) k = fail[k - 1];
        if (delimiter[i] == delimiter[k]) ++k;
        fail[i] = k;
    }
    uint64_t consumed = 0;
    // matched survives from block to block, so a delimiter split across two blocks is still found.
    size_t matched = 0;
    for (;;) {
        if (pos_ == end_ && !fill()) {
            eof_ = true;
            return consumed;
        }
        const char* begin = buffer_.data() + pos_;
        const size_t available = end_ - pos_;
        size_t i = 0;
        while (i < available) {
            if (matched == 0) {
                // With no partial match, memchr jumps to the next first byte, and i ends up just
                // past it.
                const void* hit = memchr(begin + i, delimiter[0], available - i);
                if (!hit) {
                    i = available;
                    break;
                }
                i = static_cast<const char*>(hit) - begin + 1;
                matched = 1;
            } else {
                const char c = begin[i];
                while (matched > 0 && c != delimiter[matched]) matched = fail[matched - 1];
                if (c == delimiter[matched]) ++matched;
                ++i;
            }
            if (matched == delimiter.size()) {
                // i stands just past the delimiter, so the line keeps it.
                appendBounded(line, begin, i, maxLength);
                pos_ += i;
                return consumed + i;
            }
        }
        // The bytes of a partial match at the block's end are appended now, and matched carries
        // into the next block.
        appendBounded(line, begin, available, maxLength);
        consumed += available;
        pos_ = end_;
    }
}

size_t LMLineReader::readBytes(char* out, size_t n) {
    size_t copied = 0;
    while (copied < n) {
        if (pos_ == end_ && !fill()) {
            eof_ = true;
            break;
        }
        // Copies up to the end of the loaded block, then loops to fill the next one; it stops
        // short only when fill() finds no more data.
        const size_t take = std::min(n - copied, end_ - pos_);
        memcpy(out + copied, buffer_.data() + pos_, take);
        pos_ += take;
        copied += take;
    }
    return copied;
}

}
