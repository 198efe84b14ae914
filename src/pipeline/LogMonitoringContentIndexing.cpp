/*
 * Carries out one indexing run for a monitoring policy. The constructor copies the policy and
 * seeds a progress list of its uploaded files. startIndexing then connects to a destination:
 * syslog forwarding when the policy carries a syslog setting, otherwise the index engine cluster.
 * processData reads the template and the policy's properties, then indexes either each uploaded
 * file or one data-set chunk through documentIndexer. The progress list is shared with the
 * database updater thread under fileInfoCS_, and getLMUploadedFileInfo hands out copies.
 */
#include "pipeline/LogMonitoringContentIndexing.h"

#include <cstdlib>
#include <memory>

#include "documents/LMDocument.h"
#include "documents/LMDocumentFactory.h"
#include "values/LMPolicyProperties.h"
#include "values/MonitoringType.h"
#include "platform/files/FileHelpers.h"
#include "platform/mgmt/KQUploadSources.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

// Process-wide stop flag, raised by shutdownPool and checked by pool jobs before they start.
std::atomic<bool> indexingStopRequested{false};

namespace {

constexpr int kDefaultSyslogPort = 514;
constexpr int kDefaultSyslogProtocol = 1;
// Separator flags of a template whose only separator is the comma.
constexpr int64_t kCommaOnlySeparator = 8;

int64_t firstOf(const std::vector<int32_t>& types) { return types.empty() ? -1 : types.front(); }

// strtoll of a property's text; an empty or unreadable text gives 0.
long long propertyNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

} // namespace

// lastRowIndexed_ starts at the chunk start, so an empty run reports no progress past it.
LogMonitoringContentIndexing::LogMonitoringContentIndexing(uint64_t clientId, const std::string& clientName,
                                                           uint64_t chunkStart, uint64_t chunkEnd,
                                                           const MonitoringPolicyProps& policy)
    : clientId_(clientId), clientName_(clientName), policy_(policy), chunkStart_(chunkStart), chunkEnd_(chunkEnd),
      lastRowIndexed_(chunkStart), updateEvent_(std::make_unique<KqEvent>()) {
    if (const MonitoringPolicy* mp = policy_.monitoringPolicy()) {
        hasPolicyId_ = mp->has_monitoringPolicyId();
        policyId_ = static_cast<uint64_t>(mp->monitoringPolicyId());
        policyType_ = firstOf(mp->monitoringTypes());
    }
    // Locked because the updater thread may already read the progress list.
    KqCSLock lock(fileInfoCS_);
    for (size_t i = 0; i < policy_.uploadedFiles_size(); ++i) {
        LogMonitoringODPFileUploadInfo& copy = uploadedFiles_.emplace_back(policy_.uploadedFiles(i));
        // Every copy starts as in progress with 0 bytes, whatever the request carried.
        copy.set_resultCode(0);
        copy.set_state(kLMFileInProgress);
        copy.set_bytesIndexed(0);
    }
}

LogMonitoringContentIndexing::~LogMonitoringContentIndexing() {
    if (isUpdaterThreadRunning())
        log_.Error("LogMonitoringContentIndexing::~LogMonitoringContentIndexing",
                   "WARNING!! Updater thread is not stopped");
}

const LMTemplate* LogMonitoringContentIndexing::firstTemplate() const {
    const MonitoringPolicy* mp = policy_.monitoringPolicy();
    return mp && mp->templates_size() > 0 ? &mp->templates(0) : nullptr;
}

std::vector<LogMonitoringODPFileUploadInfo> LogMonitoringContentIndexing::getLMUploadedFileInfo() {
    KqCSLock lock(fileInfoCS_);
    return uploadedFiles_;
}

// ---------------------------------------------------------------- starting a run

int LogMonitoringContentIndexing::startIndexing() {
    static const char* kOp = "LogMonitoringContentIndexing::startIndexing";
    // The run continues without the updater, only with later progress reports.
    if (!isUpdaterThreadRunning())
        log_.Error(kOp, "WARNING!!!. DB updater thread not started, DB will be update only after completing all the "
                        "files");
    // A missing id or an id of 0 ends the run before any connection is made.
    if (!hasPolicyId_ || policyId_ == 0) {
        log_.Error(kOp, "Monitoring policy id not set");
        return 1;
    }
    const int policyId = static_cast<int>(policyId_);
    bool syslogOn = false;
    const LMIndexDestination* dest = policy_.indexDestination();
    // Only the presence of sendToSyslog selects syslog. A present value of 0 still takes this
    // branch, and startSyslog then refuses.
    if (dest && dest->has_sendToSyslog()) {
        if (startSyslog(policyId, syslogOn) != 0) return 1;
    } else if (startIndexEngine(policyId) != 0) {
        return 1;
    }
    log_.Debug(kOp, "LM CI initialized successfully");
    int result = processData();
    if (result != 0) log_.Error(kOp, "Failed to index data for monitoringpolicy [%d]", policyId);
    // The connection is closed only when syslog forwarding was switched on.
    if (syslogOn) closeConnection();
    return result;
}

// Parses "host:port[:protocol]". For example, "h1:1514:2" gives h1, 1514 and 2, and "h1:1514"
// keeps protocol 1. Text with no colon is refused, and a non-numeric port or protocol becomes 0
// through atoi.
int LogMonitoringContentIndexing::startSyslog(int policyId, bool& syslogOn) {
    static const char* kOp = "LogMonitoringContentIndexing::startIndexing";
    const LMIndexDestination& dest = *policy_.indexDestination();
    syslogOn = dest.sendToSyslog() != 0;
    log_.Debug(kOp, "enable syslog : [%d]", syslogOn ? 1 : 0);
    setAllowSyslog(syslogOn);
    if (!syslogOn) {
        log_.Error(kOp, "Cannot process Syslog Monitoring policy id: [%d] as syslog is not enabled, returning from "
                        "process",
                   policyId);
        return 1;
    }
    const std::string target = dest.has_syslogDestination() ? dest.syslogDestination() : std::string();
    // This returns 0 with syslogOn true, so the run proceeds and closes the connection afterwards.
    if (target.empty()) return 0; // forwarding on, but no receiver to connect to
    const size_t colon = target.find(':');
    if (colon == std::string::npos) {
        log_.Error(kOp, "Error while retrieving syslog name and port. syslogHostNameAndPort: [%s]", target.c_str());
        log_.Error(kOp, "Cannot process Syslog Monitoring policy id: [%d], returning from process", policyId);
        syslogOn = false;
        return 1;
    }
    const std::string host = target.substr(0, colon);
    const std::string rest = target.substr(colon + 1);
    int port = kDefaultSyslogPort;
    int protocol = kDefaultSyslogProtocol;
    const size_t second = rest.find(':');
    if (second != std::string::npos) {
        port = std::atoi(rest.substr(0, second).c_str());
        protocol = std::atoi(rest.substr(second + 1).c_str());
    } else {
        port = std::atoi(rest.c_str());
    }
    log_.DebugLvl(kOp, 6, "syslogHostName : [%s] and port : [%d] and ProtocolType : [%d]", host.c_str(), port,
                  protocol);
    if (initialize(host, port, protocol) != 0) {
        log_.Error(kOp, "CI initialization failed, retry after 20 secs");
        syslogOn = false;
        return 1;
    }
    return 0;
}

int LogMonitoringContentIndexing::startIndexEngine(int policyId) {
    static const char* kOp = "LogMonitoringContentIndexing::startIndexing";
    const LMIndexDestination* dest = policy_.indexDestination();
    if (!dest || !dest->has_cloudId()) {
        log_.Error(kOp, "Cloud information not set, aborting the process");
        return 1;
    }
    std::vector<cloudClientInfoV2> nodes;
    nodes.reserve(dest->nodes_size());
    for (size_t i = 0; i < dest->nodes_size(); ++i) nodes.push_back(dest->nodes(i));
    // Every node of the destination is passed on, along with the cloud id.
    if (initialize(clientId_, clientName_, static_cast<uint64_t>(policyId), static_cast<int>(dest->cloudId()),
                   nodes) != 0) {
        log_.Error(kOp, "CI initialization failed,retry after 20 secs");
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- the run

int LogMonitoringContentIndexing::processData() {
    static const char* kOp = "LogMonitoringContentIndexing::processData";
    if (!policy_.monitoringPolicy()) {
        log_.Error(kOp, "Monitoring policy id not set");
        return 1;
    }
    const int policyId = static_cast<int>(policyId_);
    const LMTemplate* tmpl = firstTemplate();
    const int templateType = tmpl ? static_cast<int>(tmpl->templateType()) : 0;
    TemplateXML templ;
    bool captureHeader = false;
    // Any nonzero result from prepareRun ends the run with that value.
    if (int r = prepareRun(templ, captureHeader)) return r;
    // Read before indexUploadedFiles, which overwrites the template's content with each file's
    // path.
    const std::string dataSetName = templ.has_content() ? templ.content() : std::string();
    if (policyType_ == MonitoringUploadedFiles) return indexUploadedFiles(policyId, templateType, templ, captureHeader);
    if (policyType_ == MonitoringDataSet) return indexDataSet(policyId, dataSetName, templ);
    // Policy types other than these two index nothing and still succeed.
    return 0;
}

// The template, the policy's ageing and header settings, and the partitioned cores' settings.
int LogMonitoringContentIndexing::prepareRun(TemplateXML& templ, bool& captureHeader) {
    static const char* kOp = "LogMonitoringContentIndexing::processData";
    const LMTemplate* tmpl = firstTemplate();
    if (!tmpl || templ.unserialize(tmpl->templateXml()) != 0) {
        log_.Error(kOp, "Failed to unserialize the xml");
        return 1;
    }
    if (policyType_ == MonitoringDataSet && !templ.has_content()) {
        log_.Error(kOp, "Content is not set for the template");
        return 1;
    }

    LogMonitor server;
    std::string ageing, header, error;
    // A failed property lookup leaves empty text, which propertyNumber reads as 0. That means no
    // ageing and no header capture.
    if (server.getProperties(kLMPolicyEntityType, policyId_, LM_MONITORING_AGE_CI_AFTER_DAYS, ageing, error,
                             nullptr) != 0) {
        log_.DebugLvl(kOp, 10, "getProperties for ageing lm data failed with error :[%s]", error.c_str());
        ageing.clear();
    }
    error.clear();
    if (server.getProperties(kLMPolicyEntityType, policyId_, LM_MONITORING_POLICY_CAPTURE_LOGFILE_HEADER, header,
                             error, nullptr) != 0) {
        log_.DebugLvl(kOp, -1, "getProperties for headerLines failed with error :[%s]", error.c_str());
        header.clear();
    }
    const long long ageingDays = propertyNumber(ageing);
    captureHeader = propertyNumber(header) > 0;
    setdataAgeingTimerInterval(static_cast<int>(ageingDays));

    if (getisLmScaleRegEnabled()) {
        const MonitoringPolicy& mp = *policy_.monitoringPolicy();
        if (mp.has_subClientId()) setSubClientId(static_cast<uint64_t>(mp.subClientId()));
        if (mp.has_dumpLocation()) setDumpLocation(mp.dumpLocation());
        // Without an explicit factor, data sets use 3 and all other types use 1.
        setFactor(mp.has_factor() ? static_cast<int>(mp.factor()) : (policyType_ == MonitoringDataSet ? 3 : 1));
        if (mp.has_reIndexIntervals()) {
            std::list<TMMsg::LMRequestedReIndexTimeInterval> intervals;
            for (size_t i = 0; i < mp.reIndexIntervals_size(); ++i) intervals.push_back(mp.reIndexIntervals(i));
            setReIndexIntervals(std::move(intervals));
        }
    }
    return 0;
}

int LogMonitoringContentIndexing::indexUploadedFiles(int policyId, int templateType, TemplateXML& templ,
                                                     bool captureHeader) {
    static const char* kOp = "LogMonitoringContentIndexing::processData";
    // CSV mode only when the separator flags are exactly the comma-only value; a mix with other
    // separators is not CSV.
    const bool csv = templ.has_separatorFlags() && templ.separatorFlags() == kCommaOnlySeparator;
    // No upload info is logged but still returns 0.
    if (!policy_.has_uploadedFiles()) {
        log_.DebugLvl(kOp, -1, "Invalid request no upload info set");
        return 0;
    }
    // One counter serves all files. UpdateUploadedFileInfo moves its bytes into the matching
    // record and zeroes it.
    uint64_t byteCounter = 0;
    // A failed file does not stop the loop, and the method returns 0 regardless.
    for (size_t i = 0; i < policy_.uploadedFiles_size(); ++i)
        indexOneUpload(policyId, templateType, templ, captureHeader, csv, policy_.mutable_uploadedFiles(i),
                       byteCounter);
    return 0;
}

void LogMonitoringContentIndexing::indexOneUpload(int policyId, int templateType, TemplateXML& templ,
                                                  bool captureHeader, bool csv, LogMonitoringODPFileUploadInfo& record,
                                                  uint64_t& byteCounter) {
    static const char* kOp = "LogMonitoringContentIndexing::processData";
    std::string tags = record.has_uploadTags() ? record.uploadTags() : std::string();
    std::string requestId = record.has_uploadRequestId() ? record.uploadRequestId() : std::string();
    // A record without a local path is skipped and keeps its in-progress state.
    if (!record.has_localPath()) return;
    const std::string path = record.localPath();
    // Compressed uploads are skipped, and their folder is left in place.
    if (isItACompressedFile(path)) {
        log_.DebugLvl(kOp, 0, "compressed file is not supported on linux platforms");
        return;
    }
    log_.Debug(kOp, "Started to index file[%s]", path.c_str());
    std::unique_ptr<LMDocument> doc(
        LMDocumentFactory::getDocumentObject(path, static_cast<MonitoringType>(templateType)));
    if (!doc) return;

    doc->setMonitoringPolicyId(static_cast<unsigned int>(policyId));
    // The one template is shared across files, with its content pointed at each path in turn.
    templ.set_content(path);
    doc->setTemplateXml(&templ);
    doc->setCountLinesOnly(false);
    doc->setHeaderLinesNum(static_cast<unsigned long>(templ.headerLineCount()));
    doc->setCaptureHeader(captureHeader);
    doc->setIsCSV(csv);
    setUploadRequestId(requestId);
    if (const KqEntities::UserEntity* user = record.uploadUser()) setUserId(static_cast<int>(user->userId()));

    LMDocument* raw = doc.get();
    const int result = documentIndexer(raw, byteCounter, tags);
    if (result != 0) log_.Error(kOp, "Failed to index the file[%s]", path.c_str());
    {
        // The progress thread never reads the policy message, but the record lives in it.
        KqCSLock lock(fileInfoCS_);
        // The policy's own record gets the result under the same lock as the progress list.
        record.set_resultCode(result);
    }
    UpdateUploadedFileInfo(record, result != 0 ? kLMFileFailed : kLMFileIndexed, result, byteCounter);
    // The document is destroyed before its folder is removed.
    doc.reset();
    removeUploadFolder(path);
}

int LogMonitoringContentIndexing::indexDataSet(int policyId, const std::string& dataSetName, TemplateXML& templ) {
    uint64_t byteCounter = 0;
    int result = 0;
    // The data set is read within the chunk window given to the constructor.
    std::unique_ptr<LMDocument> doc(LMDocumentFactory::getDocumentObject(
        static_cast<unsigned long>(policyId), dataSetName, MonitoringDataSet, chunkStart_, chunkEnd_));
    if (doc) {
        doc->setMonitoringPolicyId(static_cast<unsigned int>(policyId));
        doc->setTemplateXml(&templ);
        LMDocument* raw = doc.get();
        result = documentIndexer(raw, byteCounter, std::string());
        doc.reset();
    }
    // Data-set bytes go into the run's total, since there are no per-file records to update.
    sizeOfIndexedData_ += byteCounter;
    return result;
}

// ---------------------------------------------------------------- uploaded files

bool LogMonitoringContentIndexing::isItACompressedFile(const std::string& path) {
    // The extension test is case-sensitive. For example, "a.tar.gz" counts as compressed, but
    // "a.ZIP" does not.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = path.substr(dot);
    return ext == ".7z" || ext == ".rar" || ext == ".zip" || ext == ".gz";
}

void LogMonitoringContentIndexing::UpdateUploadedFileInfo(const LogMonitoringODPFileUploadInfo& record,
                                                          int64_t state, int64_t result, uint64_t& byteCounter) {
    KqCSLock lock(fileInfoCS_);
    for (LogMonitoringODPFileUploadInfo& copy : uploadedFiles_) {
        // Records are matched by upload request id, and only the first match is updated. Without a
        // match, the counter keeps its bytes for the next file.
        if (copy.uploadRequestId() != record.uploadRequestId()) continue;
        log_.Debug("LogMonitoringContentIndexing::UpdateUploadedFileInfo",
                   "Updating Flag [%d], ErrorCode [%d] for File [%s]", static_cast<int>(state),
                   static_cast<int>(result), record.localPath().c_str());
        copy.set_resultCode(result);
        copy.set_state(state);
        // Bytes accumulate onto whatever the record already holds.
        const int64_t before = copy.has_bytesIndexed() ? copy.bytesIndexed() : 0;
        copy.set_bytesIndexed(before + static_cast<int64_t>(byteCounter));
        byteCounter = 0;
        return;
    }
}

std::string LogMonitoringContentIndexing::removableUploadFolder(const std::string& path, std::string& why) {
    // The same test lmctl and the host's start make of staged folders: strictly inside the
    // instance's upload staging folder, links resolved on both sides.
    return KQUploadSources::stagedFolderOf(path, why);
}

void LogMonitoringContentIndexing::removeUploadFolder(const std::string& path) {
    static const char* kOp = "LogMonitoringContentIndexing::processData";
    // A bare name with no '/' has no folder to remove.
    if (path.find('/') == std::string::npos) return;
    std::string why;
    const std::string folder = removableUploadFolder(path, why);
    // An empty result means the folder is not a removable staging folder; the reason is logged and
    // the folder kept.
    if (folder.empty()) {
        log_.DebugLvl(kOp, 0, "Keeping folder of [%s]: %s", path.c_str(), why.c_str());
        return;
    }
    CZuError e = CZuDirectory::Remove(folder, true, false);
    if (e.IsError())
        log_.DebugLvl(kOp, 0, "Could not delete folder [%s], ErrorString [%s]", folder.c_str(), e.AsString().c_str());
    else
        log_.DebugLvl(kOp, 4, "Successfully deleted folder [%s]", folder.c_str());
}

} // namespace LogMonitoring
