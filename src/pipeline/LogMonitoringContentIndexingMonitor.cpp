// Runs over monitored files: each reads one file from its last-known-good position, and every
// reply of the index engine moves that position in the local database.
#include <memory>

#include "documents/LMDocument.h"
#include "documents/LMDocumentFactory.h"
#include "documents/LMTextFileDocument.h"
#include "pipeline/LogMonitoringContentIndexing.h"
#include "platform/localdb/LMDBInterface.h"
#include "values/MonitoringType.h"

namespace LogMonitoring {

namespace {

constexpr int64_t kCommaOnlySeparator = 8;

} // namespace

bool LogMonitoringContentIndexing::stopping() const {
    return indexingStopRequested.load(std::memory_order_relaxed) || stop_->load(std::memory_order_relaxed);
}

int LogMonitoringContentIndexing::startMonitoring(LMDBInterface& db, const std::atomic<bool>& stop) {
    static const char* kOp = "LogMonitoringContentIndexing::startMonitoring";
    if (!hasPolicyId_ || policyId_ == 0 || !policy_.monitoringPolicy()) {
        log_.Error(kOp, "Monitoring policy id not set");
        return 1;
    }
    const LMIndexDestination* dest = policy_.indexDestination();
    if (dest && dest->has_sendToSyslog() && dest->sendToSyslog() != 0) {
        log_.Error(kOp, "monitoring policy [%llu] forwards to syslog; monitored files are only indexed",
                   static_cast<unsigned long long>(policyId_));
        return 1;
    }
    if (startIndexEngine(static_cast<int>(policyId_)) != 0) return 1;
    // Each reply must be seen before the file's position moves: no send pool.
    sendSynchronously();
    if (prepareRun(monitorTemplate_, monitorCaptureHeader_) != 0) return 1;
    monitorDb_ = &db;
    setDBInterface(&db);
    stop_ = &stop;
    return 0;
}

int LogMonitoringContentIndexing::indexMonitoredFile(LMMonitoredRead& read) {
    static const char* kOp = "LogMonitoringContentIndexing::indexMonitoredFile";
    if (!monitorDb_) return kLMRowOrReportFailed;
    const LMTemplate* tmpl = firstTemplate();
    const auto type = static_cast<MonitoringType>(tmpl ? tmpl->templateType() : 0);
    std::unique_ptr<LMDocument> doc(LMDocumentFactory::getDocumentObject(std::string(), type));
    auto* text = dynamic_cast<LMTextFileDocument*>(doc.get());
    if (!text) {
        log_.Error(kOp, "template type [%d] does not read text files", static_cast<int>(type));
        return kLMRowOrReportFailed;
    }
    if (!text->readOpenFile(read.fd, read.path)) return kLMRowOrReportFailed;
    text->setDataEnd(read.dataEnd);
    text->setHoldLastRecord(read.holdLastRecord);

    TemplateXML& templ = monitorTemplate_;
    templ.set_content(read.path);
    doc->setMonitoringPolicyId(static_cast<unsigned int>(policyId_));
    doc->setTemplateXml(&templ);
    doc->setCountLinesOnly(false);
    doc->setHeaderLinesNum(static_cast<unsigned long>(templ.headerLineCount()));
    doc->setCaptureHeader(monitorCaptureHeader_);
    doc->setIsCSV(templ.has_separatorFlags() && templ.separatorFlags() == kCommaOnlySeparator);
    doc->setOffset(static_cast<unsigned long>(read.fromOffset));
    doc->setLineNumber(static_cast<unsigned long>(read.fromLine));

    monitoredFileId_ = read.fileId;
    reading_ = doc.get();
    uint64_t byteCounter = 0;
    LMDocument* raw = doc.get();
    int result = documentIndexer(raw, byteCounter, std::string());
    if (result == kLMNoRowRead) result = 0; // nothing complete yet
    read.endOffset = doc->getOffset();
    read.endLine = doc->getLineNumber();
    read.held = text->heldRecord();
    sizeOfIndexedData_ += byteCounter;
    const bool moved = read.endOffset != read.fromOffset || read.endLine != read.fromLine;
    if (result == 0 && moved) {
        // Also when the last batch was empty, or nothing but lines outside records was read.
        const unsigned policy = static_cast<unsigned>(policyId_);
        if (monitorDb_->setPendingOffsets(policy, read.fileId, static_cast<long long>(read.endOffset),
                                          static_cast<long long>(read.endLine)) != 0 ||
            monitorDb_->updateLastKnownGoodOffsets({read.fileId}) != 0)
            result = kLMRowOrReportFailed;
    }
    reading_ = nullptr;
    monitoredFileId_ = 0;
    return result;
}

// The batch about to go holds every record read before the one being built (when one is) or
// every record read so far; the file's pending position is where they end.
void LogMonitoringContentIndexing::recordBatchPositions() {
    if (monitoredFileId_ == 0 || !monitorDb_ || !reading_ || !activePass_) return;
    const RowPass& pass = *activePass_;
    unsigned long offset = reading_->getOffset();
    unsigned long line = reading_->getLineNumber();
    if (pass.inRow) {
        offset = pass.rowStart;
        line = pass.currentLine > 0 ? pass.currentLine - 1 : 0;
    }
    monitorDb_->setPendingOffsets(static_cast<unsigned>(policyId_), monitoredFileId_, static_cast<long long>(offset),
                                  static_cast<long long>(line));
}

} // namespace LogMonitoring
