/*
 * Accepts a monitoring-policy processing request, settles which client it is for, and hands a copy
 * of the policy's thread parameters to a process-wide thread pool. The pool job builds a data
 * indexer for uploaded-file or data-set policies and runs it to the end. The pool is a
 * function-local static that the first constructor initialises under a critical section.
 * shutdownPool raises the shared stop flag, which each job checks before it does any work. An
 * indexer is driven as setClientEntity, setThreadParams, then RunCIProcessForMP, and the requester
 * always gets an accepted (0) or refused (1) answer.
 */
#include "pipeline/LMCustomDataIndexer.h"

#include <memory>

#include "pipeline/LMDataIndexer.h"
#include "pipeline/LogMonitoringContentIndexing.h"
#include "values/MonitoringType.h"
#include "platform/mgmt/KQClient.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

// Guards only the pool's one-time initialisation, not the jobs.
KqCriticalSectionH customIndexerThreadPoolCS;
// Holds initThreadPool's result, so a failed initialisation leaves it false and the next
// constructor tries again.
std::atomic<bool> LMCustomDataIndexer::isThreadPoolInitialized{false};

KqThreadPool& LMCustomDataIndexer::indexerThreadPool() {
    // Built on first use, so the pool exists before the constructor initialises it.
    static KqThreadPool pool;
    return pool;
}

LMCustomDataIndexer::LMCustomDataIndexer() {
    if (isThreadPoolInitialized.load()) return;
    KqCSLock lock(customIndexerThreadPoolCS);
    // Re-checked under the lock, so two constructors racing past the first check initialise the
    // pool only once.
    if (isThreadPoolInitialized.load()) return;
    isThreadPoolInitialized = indexerThreadPool().initThreadPool("LMCustomDataIndexer", INDEXTHREADPOOLTIMEOUT,
                                                                 INDEXINITTHREADCOUNT, INDEXMAXTHREADCOUNT,
                                                                 INDEXMINITHREADCOUNT);
}

LMCustomDataIndexer::~LMCustomDataIndexer() = default;

// The caller owns the returned object; acceptRequest holds it in a unique_ptr.
LMCustomDataIndexer* LMCustomDataIndexer::getLMCustomDataIndexer() { return new LMCustomDataIndexer(); }

// Replaces any earlier parameters. The window starts at the policy's last indexed id, or 0 without
// progress, and ends kLMChunkRows later. For example, a lastIndexedId of 1000 gives a start of
// 1000 and an end of 1000 + kLMChunkRows.
void LMCustomDataIndexer::setThreadParams(MonitoringPolicyProps& policy) {
    params_ = std::make_unique<_indexerThreadParams>();
    params_->clientId = static_cast<uint64_t>(client_.clientId());
    params_->clientName = client_.clientName();
    params_->policy = policy;
    const LMIndexingProgress* progress = policy.progress();
    params_->chunkStart = progress ? static_cast<uint64_t>(progress->lastIndexedId()) : 0;
    params_->chunkEnd = params_->chunkStart + kLMChunkRows;
}

void LMCustomDataIndexer::RunCIProcessForMP() {
    static const char* kOp = "LMCustomDataIndexer::RunCIProcessForMP";
    if (!params_) return;
    // The job gets its own copy because this indexer object is destroyed in acceptRequest right
    // after this call. The parameters are cleared, so a second call without setThreadParams does
    // nothing.
    auto copy = std::make_unique<_indexerThreadParams>(*params_);
    params_.reset();
    if (indexerThreadPool().doWork(&LMCustomDataIndexer::contentIndexThread, copy.get()) == -1) {
        log_.Error(kOp, "Failed to start the thread");
        return;
    }
    // Ownership passes to the job only after doWork accepted it; on failure the unique_ptr frees
    // the copy.
    copy.release(); // the job owns it now
    log_.Debug(kOp, "Successfully started thread for data indexer");
}

void* LMCustomDataIndexer::contentIndexThread(void* argument) {
    static const char* kOp = "LMCustomDataIndexer::contentIndexThread";
    // The job takes ownership back, so the parameters are freed on every return path.
    std::unique_ptr<_indexerThreadParams> item(static_cast<_indexerThreadParams*>(argument));
    if (!item) return nullptr;
    EvLMDebug log;
    const MonitoringPolicy* mp = item->policy.monitoringPolicy();
    // Only the first monitoring type decides the indexer; -1 when the policy has none.
    const int type = mp && !mp->monitoringTypes().empty() ? mp->monitoringTypes().front() : -1;
    const std::string name = mp ? mp->policyName() : std::string();
    // Jobs already queued when shutdown begins still start, but they exit here without indexing.
    if (indexingStopRequested.load()) {
        log.Error(kOp, "The engine is stopping; monitoring policy [%s] is not indexed", name.c_str());
        return nullptr;
    }
    log.Debug(kOp, "Started Content Indexing thread for monitoring policy type [%d] and name [%s]", type,
              name.c_str());
    // Every other type is refused at this point.
    if (type != MonitoringUploadedFiles && type != MonitoringDataSet) {
        log.Error(kOp, "Failed to start the Data Indexer");
        return nullptr;
    }
    std::unique_ptr<LMDataIndexer> indexer(LMDataIndexer::getDataIndexer());
    indexer->setThreadParams(item->clientId, item->clientName, item->chunkStart, item->chunkEnd, item->policy);
    // Runs synchronously on the pool thread. The indexer is destroyed when the job returns.
    indexer->RunDataIndexer();
    return nullptr;
}

void LMCustomDataIndexer::shutdownPool() {
    // The flag is raised before the pool shuts down, so jobs that start during shutdown exit at
    // once.
    indexingStopRequested = true;
    indexerThreadPool().shutdown();
}

// ---------------------------------------------------------------- accepting a request

namespace {

constexpr int64_t kAccepted = 0;
constexpr int64_t kRefused = 1;

// This machine's client, when the request names none; false (logged) when it is not known.
bool localClient(EvLMDebug& log, KqEntities::GenericEntity& client) {
    static const char* kOp = "LogMonitoring::ProcessMonitoringPolicyData";
    KQPlatformInfo platform(KQPI_Focus::getFocus());
    const std::string name = platform.getPhysicalMachine();
    if (name.empty()) {
        log.Error(kOp, "Failed to get the clientName");
        return false;
    }
    uint64_t id = 0;
    KQClient(name, 0, 0).getClientId(id);
    if (id == 0) {
        log.Error(kOp, "Failed to get the clientId");
        return false;
    }
    client.set_clientId(static_cast<int64_t>(id));
    client.set_clientName(name);
    return true;
}

int64_t acceptRequest(EvLMDebug& log, const MonitoringPolicyProcessingRequest& request) {
    static const char* kOp = "LogMonitoring::ProcessMonitoringPolicyData";
    // A missing list is refused, while a present but empty list is accepted with nothing started.
    if (!request.has_policies()) {
        log.Error(kOp, "No monitoring policy list is present in the request");
        return kRefused;
    }
    if (request.policies_size() == 0) return kAccepted;
    // Only the first policy is processed. It is copied so the thread parameters do not depend on
    // the request.
    MonitoringPolicyProps policy = request.policies(0);
    const MonitoringPolicy* mp = policy.monitoringPolicy();
    if (!mp) {
        std::string text;
        request.serialize(text);
        log.Error(kOp, "No monitoring policy info found in the request [%s]", text.c_str());
        return kRefused;
    }
    log.DebugLvl(kOp, 0, "Monitoring policy [%s] found in the request", mp->policyName().c_str());
    KqEntities::GenericEntity client;
    // The request's client, when given, takes precedence over the local lookup.
    if (const KqEntities::GenericEntity* given = request.client()) {
        client = *given;
    } else {
        log.DebugLvl(kOp, 1, "Client information is missing in the request");
        if (!localClient(log, client)) return kRefused;
    }
    std::unique_ptr<LMCustomDataIndexer> indexer(LMCustomDataIndexer::getLMCustomDataIndexer());
    if (!indexer) {
        log.Error(kOp, "Failed to allocate memory");
        return kRefused;
    }
    indexer->setClientEntity(client);
    indexer->setThreadParams(policy);
    indexer->RunCIProcessForMP();
    log.DebugLvl(kOp, 1, "Started processing for monitoring policy [%s]", mp->policyName().c_str());
    return kAccepted;
}

} // namespace

// The response is always attempted. The return value is 1 only when there is no connection or
// sending fails, and it does not reflect a refusal.
int ProcessMonitoringPolicyData(CKqNetwork* connection, const MonitoringPolicyProcessingRequest& request) {
    EvLMDebug log;
    MonitoringPolicyProcessingResponse response;
    response.set_errorCode(acceptRequest(log, request));
    bool aborted = false;
    if (!connection || connection->SendXMLMessage(response, 0, -1, aborted).IsError()) {
        log.Error("LogMonitoring::ProcessMonitoringPolicyData", "Failed to send response to the requester");
        return 1;
    }
    return 0;
}

} // namespace LogMonitoring

// C entry point that stops the custom indexer pool.
extern "C" void LMEngineShutdown() { LogMonitoring::LMCustomDataIndexer::shutdownPool(); }
