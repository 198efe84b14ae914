#pragma once
// Reads a dump file back as pieces of whole documents, for posting.
//
// A dump file holds bucket texts one after another, each followed by a newline: either a run of
// "<doc>" elements or, for a bucket that travelled compressed, its zlib stream in Base64 (broken
// into lines). Document texts may hold newlines, so pieces are cut after a "</doc>" end tag; a
// compressed bucket is inflated on the way, so that a piece is always documents. Memory stays
// within the piece limit plus one document and the read buffers: the file is never read whole.
//
// One object reads one file on one thread.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "LMExport.h"

namespace LogMonitoring {

class LM_EXPORT LMDumpFileReader {
public:
    LMDumpFileReader(const std::string& path, uint64_t pieceLimit);
    ~LMDumpFileReader();
    LMDumpFileReader(const LMDumpFileReader&) = delete;
    LMDumpFileReader& operator=(const LMDumpFileReader&) = delete;

    // 1 with the next piece (at most the limit, unless one document alone is larger), 0 at the
    // end of the file, -1 when the file cannot be read. A compressed bucket that cannot be decoded
    // is skipped up to the next plain one (its whole documents already inflated stay): see
    // damagedBuckets().
    int next(std::string& piece);
    const std::string& error() const { return error_; }
    // Compressed buckets skipped so far, and why the last one was.
    int damagedBuckets() const { return damaged_; }
    const std::string& damage() const { return damage_; }

private:
    struct Inflater;

    bool fill();
    int peek();
    bool pendingHasDocEnd();
    bool appendOneDocument();
    bool pumpCompressed();
    bool decodeGroups(std::string& bytes, bool& bucketEnds);
    void cut(std::string& piece);
    void skipDamagedBucket();

    FILE* file_ = nullptr;
    uint64_t limit_;
    std::string raw_;
    size_t pos_ = 0;
    bool eof_ = false;
    std::string pending_;
    size_t docEndScan_ = 0; // no end tag starts in pending_ before this
    std::unique_ptr<Inflater> inflater_;
    std::string error_;
    int damaged_ = 0;
    std::string damage_;
};

} // namespace LogMonitoring
