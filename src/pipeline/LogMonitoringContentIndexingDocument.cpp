// Reading one document of a run: its header, every row into the index document builder, and the
// last batch to the index engine or the records to syslog.
#include <algorithm>
#include <list>
#include <memory>

#include "documents/LMDocument.h"
#include "documents/LMDocumentRow.h"
#include "pipeline/LMLostBatchRetry.h"
#include "values/LMPolicyProperties.h"
#include "pipeline/LogMonitoringContentIndexing.h"
#include "values/MonitoringType.h"
#include "pipeline/uploads/LMUploadSourceId.h"
#include "platform/mgmt/LogMonitor.h"
#include "scan/unixUniqueFileIdentfier.h"

namespace LogMonitoring {

namespace {

// Only documents whose first template's entity carries this id get their header read by
// readHeaderOfOwnFormat before the rows are read.
constexpr int64_t kOwnFormatTemplateId = 1;
// readHeaderOfOwnFormat reads this many lines from the start of the file, but only the second and
// the fifth are looked at.
constexpr unsigned long kOwnFormatHeaderLines = 10;

// A template content found here marks the document as a data set: it takes the listed source name
// and is not given kLMNoRowRead when it yields no row.
const char* const kDataSetContents[][2] = {
    {"LMGetEventViewerDataSetForCI", "Event Viewer"},
    {"LMGetGUIAuditDataSetForCI", "Audit Trail"},
    {"LMGetAlertDataSetForCI", "Alert"},
};

// The source name of a data set, or null for anything else.
const char* dataSetSource(const std::string& content) {
    // Exact, case-sensitive match on the content. For example, "LMGetAlertDataSetForCI" gives
    // "Alert", while a file path gives null, so info.source keeps the path itself.
    for (const auto& entry : kDataSetContents)
        if (content == entry[0]) return entry[1];
    return nullptr;
}

// Only these types name a file, so only they get a unique file id and upload tags; for every other
// type the policy id stands in as the unique id.
bool isFileTemplateType(int64_t type) {
    return type == MonitoringTextLog || type == MonitoringEventLogContent || type == MonitoringTextLogNoHeader;
}

// readHeader hands its rows to the caller, so each row is deleted here once its text has been
// taken.
void destroyRows(std::list<LMDocumentRow*>& rows) {
    for (LMDocumentRow* row : rows) delete row;
    rows.clear();
}

// The text after the first ':' of a header line.
std::string afterFirstColon(const std::string& text) {
    const size_t colon = text.find(':');
    // For example, "Machine:hostA:x" gives "hostA:x". A line with no colon gives an empty string,
    // which both callers then leave unused.
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

} // namespace

// Reads the header from offset 0 whatever the current position is, then restores the offset and
// line number, so a resumed read carries on where it stopped.
void LogMonitoringContentIndexing::readHeaderOfOwnFormat(LMDocument* doc) {
    const unsigned long offset = doc->getOffset();
    const unsigned long line = doc->getLineNumber();
    clearHeadderInfo();
    doc->setOffset(0);
    doc->setHeaderLinesNum(kOwnFormatHeaderLines);
    std::list<LMDocumentRow*> rows = doc->readHeader(doc->getHeaderLinesNum());
    auto row = rows.begin();
    // The client name is the text between the first and the second colon of the second row. For
    // example, "Machine:hostA:x" sets "hostA"; an empty name keeps the current client name.
    if (rows.size() > 1) {
        const std::string text = (*std::next(row))->toString();
        if (text.find("Machine") != std::string::npos) {
            std::string machine = afterFirstColon(text);
            const size_t end = machine.find(':');
            if (end != std::string::npos) machine.resize(end);
            if (!machine.empty()) setClientName(machine);
        }
    }
    // The size test asks for six rows but reads the fifth. The name is set only when a second
    // colon ends it: "Orvexer:n:x" sets "n", while "Orvexer:n" sets nothing.
    if (rows.size() > 5) {
        const std::string text = (*std::next(row, 4))->toString();
        if (text.find("Orvexer") != std::string::npos) {
            const std::string rest = afterFirstColon(text);
            const size_t end = rest.find(':');
            if (end != std::string::npos) setOrvexerName(rest.substr(0, end));
        }
    }
    destroyRows(rows);
    doc->setOffset(offset);
    doc->setLineNumber(line);
}

// The header rows are always read past, but they are built as records only for MonitoringTextLog
// with header capture on. Each one is built alone, with event time turned off, and a failure is
// only logged.
void LogMonitoringContentIndexing::captureHeaderRows(LMDocument* doc, FilteredMessageInfo& info) {
    std::list<LMDocumentRow*> rows = doc->readHeader(doc->getHeaderLinesNum());
    const bool capture = doc->getMonitoringType() == MonitoringTextLog && doc->getCaptureHeader();
    for (LMDocumentRow* row : rows) {
        Line line;
        line.lineNumber = static_cast<uint32_t>(row->getLineNumber());
        line.text = row->toString();
        if (capture) {
            info.lines.assign(1, std::move(line));
            setEventTimeEnabled(false);
            if (handleGenerateCIXML(doc, row, info) != 0)
                log_.Error("documentMatcher", "Failed to capture header with errorCode[%d]",
                           static_cast<int>(doc->getErrorCode()));
            setEventTimeEnabled(true);
        }
    }
    destroyRows(rows);
}

// Sends the bytes counted so far for this policy and client as a status update, then zeroes the
// counter. A serialization failure drops the count and still returns 0; only a failed update keeps
// the count and returns kLMRowOrReportFailed.
int LogMonitoringContentIndexing::reportByteCounter(LMDocument* doc, uint64_t& byteCounter) {
    LMSetIterationSize report;
    report.set_bytesIndexed(static_cast<int64_t>(byteCounter));
    report.set_monitoringPolicyId(doc->getMonitoringPolicyId());
    report.mutable_client().set_clientId(static_cast<int64_t>(clientId_));
    std::string text;
    if (report.serialize(text) != 0) {
        byteCounter = 0;
        return 0;
    }
    if (LogMonitor().setCurrentStatus(kLMPolicyEntityType, LMSetIterationSize::tagID(), text) != 0) {
        log_.Error("LogMonitoringContentIndexing::documentIndexer", " Not able to update indexed data to table");
        return kLMRowOrReportFailed;
    }
    byteCounter = 0;
    return 0;
}

// Opens the document, finds its file id, fills the record info, builds any header rows, then reads
// the rows through readRows for syslog or indexRows for the index engine. A result of 0 with no
// row read becomes kLMNoRowRead, except for data sets.
int LogMonitoringContentIndexing::documentIndexer(LMDocument*& doc, uint64_t& byteCounter, std::string uploadTags) {
    static const char* kOp = "LogMonitoringContentIndexing::documentIndexer";
    const LMTemplate* tmpl = firstTemplate();
    const int64_t templateType = tmpl ? tmpl->templateType() : 0;
    const KqEntities::TemplateEntity* entity = tmpl ? tmpl->templateEntity() : nullptr;
    const int64_t templateId = entity ? entity->templateId() : 0;

    doc->openDocument();
    TemplateXML* docTemplate = doc->getTemplateXml();
    const std::string content = docTemplate && docTemplate->has_content() ? docTemplate->content() : std::string();

    long long fileId = 0;
    if (isFileTemplateType(templateType)) {
        unixUniqueFileIdentfier identifier;
        std::string sourceRequest;
        // The file id comes from the monitored file's local-database id first, then from the
        // upload source (which also sets the request id), then from the file system. A failure at
        // that last step ends the document before any read.
        if (monitoredFileId_ != 0) fileId = monitoredFileId_;
        else if (uploadSourceFileId(content, fileId, sourceRequest)) setUploadRequestId(sourceRequest);
        else if (identifier.getUniqueFileIdentfier(content, fileId, false) != 0) {
            log_.Error(kOp, "failed to get uniqueu id for the file [%s]", content.c_str());
            return kLMNoUniqueFileId;
        }
        setUploadTags(uploadTags);
    }
    if (templateId == kOwnFormatTemplateId) readHeaderOfOwnFormat(doc);

    FilteredMessageInfo info;
    info.monitoringPolicyId = doc->getMonitoringPolicyId();
    info.policyName = policy_.monitoringPolicy() ? policy_.monitoringPolicy()->policyName() : std::string();
    info.templateId = static_cast<int32_t>(templateId);
    info.templateName = entity && entity->has_templateName() ? entity->templateName() : std::string();
    info.recordKind = static_cast<int32_t>(templateType);
    const int64_t uniqueId = isFileTemplateType(templateType) ? fileId : static_cast<int64_t>(policyId_);
    // Narrowed to 32 bits for the record info, while setUniqueFileId receives the full 64-bit
    // value.
    info.uniqueFileId = static_cast<int32_t>(uniqueId);
    setUniqueFileId(uniqueId);
    const char* dataSet = dataSetSource(content);
    info.source = dataSet ? dataSet : content;

    if (isSysLogAllowed()) setPropertiesForSysLog(content);
    if (doc->getHeaderLinesNum() != 0 && doc->getLineNumber() < doc->getHeaderLinesNum()) captureHeaderRows(doc, info);

    log_.DebugLvl(kOp, 4, "Reading all the rows from the document");
    RowPass pass;
    pass.content = &content;
    // The starting position counts as acknowledged. When the document cannot give a row start,
    // canGoBack is false and a lost batch cannot be read again.
    pass.canGoBack = doc->getLastRowStart(pass.ackedOffset);
    pass.ackedLine = doc->getLineNumber();
    // Set only while the rows are read, and cleared before the stack-held pass goes out of scope.
    activePass_ = &pass;
    int result = isSysLogAllowed() ? readRows(doc, info, byteCounter, pass) : indexRows(doc, info, byteCounter, pass);
    activePass_ = nullptr;
    log_.DebugLvl(kOp, 4, "Read all the rows from the document");
    // Reached on every result, failures included.
    clearDocList();
    if (result == 0 && !dataSet && !pass.rowRead) result = kLMNoRowRead;
    return result;
}

// Reads rows until the document ends, a row fails, or (index engine only) a batch is lost.
// Tracks where the last acknowledged batch ends so that a lost one can be read again.
int LogMonitoringContentIndexing::readRows(LMDocument* doc, FilteredMessageInfo& info, uint64_t& byteCounter,
                                           RowPass& pass) {
    static const char* kOp = "LogMonitoringContentIndexing::documentIndexer";
    int result = 0;
    LMDocumentRow* row = nullptr;
    while ((row = doc->read()) != nullptr) {
        // Deleted at the end of each loop pass or on any early return.
        std::unique_ptr<LMDocumentRow> owned(row);
        pass.rowRead = true;
        // Checked after a row is read, so the stopping row is not built and the file counts as
        // failed.
        if (stopping()) {
            log_.Error(kOp, "The engine is stopping; leaving [%s] at line [%lu]", pass.content->c_str(),
                       pass.currentLine);
            return kLMRowOrReportFailed;
        }
        unsigned long rowStart = 0;
        const bool rowStartKnown = doc->getLastRowStart(rowStart);
        // One line node serves every row: the builder reads it, nothing keeps it.
        if (info.lines.size() != 1) info.lines.assign(1, Line());
        Line& line = info.lines.front();
        pass.currentLine = row->getLineNumber();
        line.lineNumber = static_cast<uint32_t>(pass.currentLine);
        line.text = row->toString();
        const uint64_t rowSize = line.text.size();
        // ~byteCounter is the room left before the counter wraps. For example, with a counter of
        // 2^64-10 and a 20-byte row, 20 > 9, so the count is reported and zeroed before the row is
        // added.
        if (rowSize > ~byteCounter) {
            result = reportByteCounter(doc, byteCounter);
            if (result != 0) return result;
        }
        byteCounter += rowSize;
        // Counts the bytes read since the last acknowledged batch, so that indexRows can take them
        // back off when it reads them again.
        pass.bytesSinceAck += rowSize;
        // The batch counters are taken before the row is built, so a change seen afterwards comes
        // from a batch flushed while building this row.
        const uint64_t acknowledged = batchesAcknowledged();
        const uint64_t lost = batchesLost();
        // Lets the batch-position hook know where the row being built starts.
        pass.inRow = true;
        pass.rowStart = rowStart;
        const int built = handleGenerateCIXML(doc, row, info);
        pass.inRow = false;
        if (built != 0) return kLMRowOrReportFailed;
        if (!isSysLogAllowed()) {
            // A batch this row made full went out before the row joined the next one.
            if (batchesLost() != lost) return kLMBatchLost;
            // The batch acknowledged during this row ended before it, so the new acknowledged
            // point is this row's start.
            if (batchesAcknowledged() != acknowledged) markAcknowledged(pass, rowStartKnown, rowStart);
            continue;
        }
        // On syslog each record is sent as soon as it is built, not batched.
        const int sent = sendDataToSysLog();
        if (sent != 0) {
            log_.Error(kOp, "Not able to send record to syslog, returning at count [%ld]",
                       static_cast<long>(pass.currentLine));
            result = sent;
            break;
        }
        pass.lastSentLine = pass.currentLine;
        pass.lineSent = true;
    }
    if (isSysLogAllowed() && pass.rowRead) {
        if (result == 0) {
            lastRowIndexed_ = pass.currentLine;
        } else if (pass.lineSent) {
            lastRowIndexed_ = pass.lastSentLine;
            result = 0;
        } else {
            log_.Error(kOp, "Failed to send logs to syslog, check syslog configuratiton, returning...");
        }
    }
    return result;
}

// Resets the retry budget. canGoBack stays false for good once a row start is unknown. ackedLine
// is the line before the current row, for example 49 for row 50, so a reread begins at row 50.
void LogMonitoringContentIndexing::markAcknowledged(RowPass& pass, bool rowStartKnown, unsigned long rowStart) {
    pass.retry.acknowledged();
    pass.bytesSinceAck = 0;
    pass.canGoBack = pass.canGoBack && rowStartKnown;
    pass.ackedOffset = rowStart;
    pass.ackedLine = pass.currentLine > 0 ? pass.currentLine - 1 : 0;
}

// Reads the document into the index engine. A lost batch never counts as indexed: the reader
// goes back to the end of the last acknowledged batch and sends the records from there again,
// with pauses, until the index engine takes them or the retry budget is spent; records sent
// twice replace their first copies, as their content ids are the same.
int LogMonitoringContentIndexing::indexRows(LMDocument* doc, FilteredMessageInfo& info, uint64_t& byteCounter,
                                            RowPass& pass) {
    static const char* kOp = "LogMonitoringContentIndexing::documentIndexer";
    for (;;) {
        // Success needs the final batch posted, every queued batch settled, and no batch lost in
        // the meantime; anything else is treated as a lost batch.
        int result = readRows(doc, info, byteCounter, pass);
        if (result == 0 && pass.rowRead) {
            const uint64_t lost = batchesLost();
            const bool sent = sendDatatoCI(true, false) == 0;
            if (waitForQueuedBatches() && sent && batchesLost() == lost) {
                lastRowIndexed_ = pass.currentLine;
                return 0;
            }
            result = kLMBatchLost;
        }
        if (result != kLMBatchLost) return result;
        // Called before canGoBack is checked, so it runs even when no retry follows.
        resumeAfterLostBatch();
        if (!pass.canGoBack) {
            log_.Error(kOp, "a batch of [%s] was not taken by the index engine (%s); the document cannot be read "
                            "again from its last acknowledged record",
                       pass.content->c_str(), getLastErrorText().c_str());
            return kLMLastBatchFailed;
        }
        log_.Error(kOp, "a batch of [%s] was not taken by the index engine (%s); reading again from line [%lu]",
                   pass.content->c_str(), getLastErrorText().c_str(), pass.ackedLine + 1);
        // A false answer means either a stop or a spent budget. A stop gives kLMRowOrReportFailed
        // so the file is offered again, while a spent budget gives kLMLastBatchFailed.
        if (!pass.retry.pauseBeforeRetry(*stop_)) {
            if (stopping()) {
                log_.Error(kOp, "The engine is stopping; leaving [%s] at line [%lu]", pass.content->c_str(),
                           pass.ackedLine);
                return kLMRowOrReportFailed;
            }
            log_.Error(kOp, "giving up on [%s] after %d attempts: the index engine did not take its records after "
                            "line [%lu]",
                       pass.content->c_str(), pass.retry.attempts(), pass.ackedLine);
            return kLMLastBatchFailed;
        }
        // Rewinds to the end of the last acknowledged batch.
        doc->setOffset(pass.ackedOffset);
        doc->setLineNumber(pass.ackedLine);
        // The records read again count once in the bytes indexed.
        byteCounter -= std::min(byteCounter, pass.bytesSinceAck);
        pass.bytesSinceAck = 0;
    }
}

} // namespace LogMonitoring
