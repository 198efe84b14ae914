#include "SegmentFileReader.h"

#include <sqlite3.h>

#include "ByteCodec.h"
#include "CoreTables.h"
#include "SegmentCodec.h"

namespace lmindexd::seg {
namespace {

class SegmentStoredSource : public StoredBlockSource {
public:
    SegmentStoredSource(std::shared_ptr<const SegmentFileReader> file, int64_t id) : file_(std::move(file)), id_(id) {}

    bool readBlock(size_t block, std::string& compressed, std::string& error) const override {
        return file_->readStoredBlock(id_, block, compressed, error);
    }

private:
    std::shared_ptr<const SegmentFileReader> file_;
    int64_t id_;
};

const int kStoredKind = static_cast<int>(SegmentBlobKind::Stored);

}  // namespace

SegmentFileReader::~SegmentFileReader() {
    sqlite3_finalize(select_);
    sqlite3_close(db_);
}

bool SegmentFileReader::open(const std::string& path, std::string& error) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = sqliteError(db_, "cannot open " + path + " for reading segments");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (sqlite3_prepare_v2(db_, "SELECT data FROM seg WHERE id=?1 AND kind=?2 AND chunk=?3", -1, &select_, nullptr) !=
        SQLITE_OK) {
        error = sqliteError(db_, "cannot prepare the stored block read");
        return false;
    }
    return true;
}

std::shared_ptr<const StoredBlockSource> SegmentFileReader::source(int64_t id) {
    return std::make_shared<SegmentStoredSource>(shared_from_this(), id);
}

bool SegmentFileReader::readStoredBlock(int64_t id, size_t block, std::string& compressed, std::string& error) const {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, id);
    sqlite3_bind_int(select_, 2, kStoredKind);
    sqlite3_bind_int64(select_, 3, static_cast<int64_t>(block));
    const int rc = sqlite3_step(select_);
    if (rc != SQLITE_ROW) {
        error = rc == SQLITE_DONE ? "stored block " + std::to_string(block) + " of segment " + std::to_string(id) + " is missing"
                                  : sqliteError(db_, "cannot read a stored block of segment " + std::to_string(id));
        sqlite3_reset(select_);
        return false;
    }
    const void* data = sqlite3_column_blob(select_, 0);
    const std::string_view framed(static_cast<const char*>(data), data ? static_cast<size_t>(sqlite3_column_bytes(select_, 0)) : 0);
    std::string_view payload;
    const bool ok = unframeBlob(framed, static_cast<uint64_t>(kStoredKind), payload, error);
    if (ok) compressed.assign(payload);
    sqlite3_reset(select_);
    return ok;
}

}
