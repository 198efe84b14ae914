/*
 * Takes file fingerprints: take bounds the length, hashFirstBytes reads exactly that many bytes
 * with pread, leaving the descriptor's offset alone, and hashOf folds them into one value.
 */
#include "pipeline/monitor/LMFileHead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace LogMonitoring {

uint64_t LMFileHeadReader::hashOf(const char* data, uint64_t length) {
    uint64_t h = 14695981039346656037ull;
    for (uint64_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

bool LMFileHeadReader::hashFirstBytes(int fd, uint64_t length, uint64_t& hash) {
    // A longer length would overrun the fixed buffer, so it fails.
    if (length > kHeadBytes) return false;
    char buffer[kHeadBytes];
    uint64_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, buffer + got, length - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // A zero read means the file ended before length bytes, so there is no hash.
        if (n <= 0) return false;
        got += static_cast<uint64_t>(n);
    }
    hash = hashOf(buffer, length);
    return true;
}

bool LMFileHeadReader::take(int fd, uint64_t size, LMFileHead& head) {
    const uint64_t length = std::min(size, kHeadBytes);
    uint64_t hash = 0;
    if (!hashFirstBytes(fd, length, hash)) return false;
    head = {length, hash};
    return true;
}

}
