/*
 * Base for data indexers: it keeps a run's parameters and batch window, and tracks the highest
 * indexed id per progress key. RunDataIndexer runs one pass through threadFunction_ on the calling
 * thread and then reports the outcome. The report goes to the database through a stored procedure,
 * after which the engine of the node named in the answer is asked to commit. setThreadParams must
 * come before each RunDataIndexer, because the run clears the parameters once it has reported.
 */
#include "pipeline/LMDataIndexerBase.h"

#include "indexing/LMCIHelper.h"
#include "platform/mgmt/App_ExecuteSP.h"

namespace LogMonitoring {

namespace {
// State of the progress record in the final report: the run is over.
constexpr int64_t kRunComplete = 0;
} // namespace

LMDataIndexerBase::LMDataIndexerBase() = default;
LMDataIndexerBase::~LMDataIndexerBase() = default;

// The window is stored both as the batch members and inside the parameters handed to the pass.
void LMDataIndexerBase::setThreadParams(uint64_t clientId, const std::string& clientName, uint64_t start,
                                        uint64_t end, MonitoringPolicyProps& policy) {
    batchStart_ = start;
    batchEnd_ = end;
    params_ = std::make_unique<_dataIndexerThreadParams>();
    params_->clientId = clientId;
    params_->clientName = clientName;
    params_->policy = policy;
    params_->chunkStart = start;
    params_->chunkEnd = end;
}

// Keeps the largest id seen per key and never lowers it. For example, 500 then 300 leaves 500.
void LMDataIndexerBase::setLastIndexId(unsigned long key, unsigned long id) {
    auto it = lastIndexIds_.find(key);
    if (it == lastIndexIds_.end()) lastIndexIds_.emplace(key, id);
    else if (id > it->second) it->second = id;
}

// An unknown key reads as 0.
uint64_t LMDataIndexerBase::lastIndexId(unsigned long key) const {
    auto it = lastIndexIds_.find(key);
    return it == lastIndexIds_.end() ? 0 : it->second;
}

void LMDataIndexerBase::setLMUploadInfoList(std::list<LogMonitoringODPFileUploadInfo>& files) { uploadInfo_ = files; }

void LMDataIndexerBase::setsizeOfIndexedData(unsigned long& size) { sizeOfIndexedData_ = size; }

int LMDataIndexerBase::RunDataIndexer() {
    static const char* kOp = "LMDataIndexerBase::RunDataIndexer";
    // Without a thread function nothing runs and nothing is reported.
    if (!threadFunction_) return 1;
    // Seeding key 0 with the batch start keeps the reported last id at no less than the start,
    // even if the pass indexes nothing.
    setLastIndexId(0, batchStart_);
    log_.DebugLvl(kOp, 4, "Started processing batch [%lu] to [%lu]", static_cast<unsigned long>(batchStart_),
                  static_cast<unsigned long>(batchEnd_));
    auto item = std::make_unique<_dataIndexerThreadParams>();
    item->progressKey = 0;
    if (params_) {
        item->clientId = params_->clientId;
        item->clientName = params_->clientName;
        item->policy = params_->policy;
    }
    item->chunkStart = batchStart_;
    // The pass gets a window of kLMChunkRows from the batch start, not the stored batchEnd_.
    item->chunkEnd = batchStart_ + kLMChunkRows;
    item->indexer = this;
    // The thread function takes ownership of the item and returns before the report is built.
    threadFunction_(item.release());
    log_.DebugLvl(kOp, 4, "Successfully completed batch [%lu] to [%lu]", static_cast<unsigned long>(batchStart_),
                  static_cast<unsigned long>(batchEnd_));
    UpdateDatabase();
    // The parameters are cleared only after UpdateDatabase, which reads the policy id from them.
    params_.reset();
    return 0;
}

void LMDataIndexerBase::UpdateDatabase() {
    static const char* kOp = "LMDataIndexerBase::UpdateDatabase";
    UpdateMonitoringPolicyProps report;
    // Without parameters the report names policy id 0.
    const MonitoringPolicy* mp = params_ ? params_->policy.monitoringPolicy() : nullptr;
    report.mutable_monitoringPolicy().set_monitoringPolicyId(mp ? mp->monitoringPolicyId() : 0);
    LMIndexingProgress& progress = report.mutable_progress();
    progress.set_state(kRunComplete);
    progress.set_lastIndexedId(static_cast<int64_t>(lastIndexId(0)));
    progress.set_indexedSize(static_cast<int64_t>(sizeOfIndexedData_));
    // The size is zeroed once it is in the report, even if serialization then fails.
    sizeOfIndexedData_ = 0;
    for (const LogMonitoringODPFileUploadInfo& file : uploadInfo_) report.add_uploadedFiles(file);
    std::string text;
    if (report.serialize(text) != 0) {
        log_.DebugLvl(kOp, -1, "Failed to update DB after processing has completed [%s]", "(report not serialisable)");
        return;
    }
    log_.DebugLvl(kOp, 4, "Updating DB after processing has completed [%s]", text.c_str());
    std::string answer;
    App_ExecuteSP sp;
    if (sp.executeStoredProcedure(UpdateMonitoringPolicyProps::tagID(), text, answer, nullptr) != 0) {
        log_.DebugLvl(kOp, -1, "Failed to update DB after processing has completed [%s]", text.c_str());
        return;
    }
    // The commit is requested only after the stored procedure succeeded.
    checkAndCommitDataAfterSuccessJob(answer);
}

// Uses only the first node of the answer, and only when its id, host and base port are all
// present. An unparsable or empty answer does nothing.
void checkAndCommitDataAfterSuccessJob(std::string& answer) {
    GetCloudClientInfoListResp nodes;
    if (nodes.unserialize(answer) != 0 || !nodes.has_cloudClients() || nodes.cloudClients_size() == 0) return;
    const cloudClientInfo& node = nodes.cloudClients(0);
    if (!node.has_clientId() || !node.has_hostName() || !node.has_basePort()) return;
    LMCIHelper helper;
    helper.setEngineUrl("http://" + node.hostName() + ":" + node.basePort() + "/solr");
    helper.DebugLvl("checkAndCommitDataAfterSuccessJob", 4, "sending request to commit data for webserverUrl  [%s]",
                    helper.getEngineUrl().c_str());
    helper.sendRequestToCommitData(static_cast<int>(node.clientId()));
}

} // namespace LogMonitoring
