// One send of a batch, from its request to the offsets of its files. sendDatatoCI builds the
// request once, delivers it on the helper's session (or queues it on the send pool, whose worker
// opens a session of its own), fails over along the engine nodes by pointing the same request at
// the next node, judges the reply once (LMSendOutcome) and then advances or rolls back the
// last-known-good offsets of the batch's files. The integers callers see (0/-1 of sendDatatoCI,
// the reply code of indexCollectedDataKQS, lastErrorCode) are made from the outcome only in the
// operations that return them. Also here: the proxy route of global monitoring and the commit
// request after a run.
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "indexing/CNZLib.h"
#include "indexing/LMCIHelper.h"
#include "platform/localdb/LMDBInterface.h"
#include "platform/mgmt/KQClient.h"
#include "platform/network/KqRemoteModuleDescriptor.h"
#include "platform/network/KqRequestReply.h"

namespace LogMonitoring {

KqCriticalSectionH csIndexStatus;

// What one delivery of a batch came to, and what the caller needs to report it.
struct LMSendAttempt {
    LMSendOutcome outcome = LMSendOutcome::Lost;
    int32_t replyCode = 0;    // the engine host's code (1: done); 0 without a reply
    int32_t networkError = 0; // kLMAttachFailed..kLMReceiveFailed of the last session failure
    std::string response;     // the engine's reply text
    bool taken() const { return outcome == LMSendOutcome::Accepted || outcome == LMSendOutcome::Queued; }
};

namespace {

constexpr int kSessionTimeout = 120;
// Batches that may wait for a free thread of the send pool, beyond those its threads send.
constexpr size_t kBatchesWaitingForThePool = 1;
constexpr const char* kSendOp = "LMCIHelper::sendDatatoCI";

// One asynchronous send. It holds copies of everything it needs except the sender's status, so
// the sender may go on batching while it runs.
struct indexWorkerData {
    std::string engineHostName;
    KqRemoteModuleDescriptor module;
    std::unique_ptr<CNMessageBase> request;
    bool bucketRequest = false;
    int32_t* indexStatus = nullptr;
    std::atomic<uint64_t>* lostCount = nullptr;
    LMSendPoolProgress* progress = nullptr;
    uint64_t ticket = 0;  // the batch's place in `progress`
    std::vector<int> fileIds;
    std::unique_ptr<LMDBInterface> db;
};

bool containsAccessDenied(const std::string& response) {
    return response.find("Access denied") != std::string::npos ||
           response.find("Access Denied") != std::string::npos ||
           response.find("Access is denied") != std::string::npos;
}

template <class It> It nodeAt(It first, It last, int32_t index) {
    for (int32_t i = 0; first != last; ++first, ++i)
        if (i == index) return first;
    return last;
}

// The one judgement of an answer. Code 1 means the engine host delivered the batch; the engine's
// own text can still refuse it, and then another node would refuse it the same way. Any other
// code means the host could not get it taken, which another node may.
LMSendOutcome judgeReply(int32_t code, const std::string& response, bool viaProxy) {
    if (code != 1) return LMSendOutcome::Lost;
    if (!isResponseSuccess(response) || (viaProxy && containsAccessDenied(response))) return LMSendOutcome::Refused;
    return LMSendOutcome::Accepted;
}

int32_t networkErrorOf(KqRequestReply::Failed failed) {
    switch (failed) {
    case KqRequestReply::Failed::Attach: return kLMAttachFailed;
    case KqRequestReply::Failed::Send: return kLMSendFailed;
    case KqRequestReply::Failed::Receive: return kLMReceiveFailed;
    case KqRequestReply::Failed::None: break;
    }
    return 0;
}

// What an exchange with the engine host came to: the session's failure, or its answer to a plain
// or bucket request judged once. The answer's text is logged at `responseLevel`.
LMSendAttempt engineAttempt(EvLMDebug& log, const char* op, const KqRequestReply& rr, int responseLevel) {
    LMSendAttempt a;
    if (!rr.ok()) {
        a.networkError = networkErrorOf(rr.failed);
        return a;
    }
    const auto* resp = rr.reply->as<LMAddDocumentsToCIResp>();
    if (!resp) {
        log.DebugLvl(op, 5, "Unknown response received %lu", static_cast<unsigned long>(rr.reply->getTagID()));
        return a;
    }
    a.response = resp->response();
    a.replyCode = static_cast<int32_t>(resp->errorCode());
    log.DebugLvl(op, responseLevel, "response %s", a.response.c_str());
    a.outcome = judgeReply(a.replyCode, a.response, false);
    return a;
}

void pointRequestAt(CNMessageBase& request, const std::string& url) {
    if (auto* buckets = request.as<LMAddDocumentBucketsToCIReq>()) buckets->set_engineUrl(url);
    else if (auto* plain = request.as<LMAddDocumentsToCIReq>()) plain->set_engineUrl(url);
}

// One exchange of a work item on a session of its own, judged as the synchronous send judges it.
LMSendOutcome workerExchange(EvLMDebug& log, indexWorkerData& work) {
    static const char* kOp = "index_worker";
    CKqNetwork session;
    bool aborted = false;
    const KqExchangeTarget target{work.engineHostName, work.module, {}, kSessionTimeout};
    KqRequestReply rr = exchangeOnSession(session, target, *work.request, kSessionTimeout, kSessionTimeout, aborted,
                                          kOp, "remote host");
    const LMSendOutcome outcome = engineAttempt(log, kOp, rr, 10).outcome;
    if (session.IsConnected()) session.Disconnect(kSessionTimeout, aborted);
    return outcome;
}

} // namespace

LMCIHelper::~LMCIHelper() {
    // Queued sends use indexStatus; they finish before the helper goes.
    threadPool.shutdown();
    if (network.IsConnected()) {
        bool aborted = false;
        network.Disconnect(kSessionTimeout, aborted);
    }
}

// ---------------------------------------------------------------- where a send goes

std::string LMCIHelper::localClientName() const {
    KQPlatformInfo platform;
    platform.setFocus(KQPI_Focus::getFocus());
    if (platform.getKQPlatformType() & 1) {
        char name[256] = {};
        platform.getOrvexerClientName(name, sizeof name);
        return name;
    }
    std::string name = platform.getPhysicalMachine();
    if (name.size() > 255) name.resize(255);
    return name;
}

void LMCIHelper::fillEngineHostName() {
    if (!engineHostName.empty()) return;
    auto it = nodeAt(nodeList.begin(), nodeList.end(), currentNodeIndex);
    if (it != nodeList.end()) engineHostName = nodeHostName(*it);
}

const std::string& LMCIHelper::proxyHostName() {
    if (proxyHost_.first != proxyClientId) {
        proxyHost_ = {proxyClientId, {}};
        KQClient(static_cast<uint64_t>(proxyClientId)).getNetworkHostnameMangled(proxyHost_.second);
    }
    return proxyHost_.second;
}

void LMCIHelper::markCurrentNodeUnavailable() {
    auto it = nodeAt(nodeList.begin(), nodeList.end(), currentNodeIndex);
    if (it != nodeList.end()) it->set_availability(0);
}

void LMCIHelper::switchToNode(int32_t index) {
    auto& node = *nodeAt(nodeList.begin(), nodeList.end(), index);
    engineUrl = "http://" + node.hostName() + ":" + node.basePort() + "/solr/";
    currentNodeIndex = index;
    DebugLvl(kSendOp, 0, "switching to %s", engineUrl.c_str());
    const std::string& host = nodeHostName(node);
    // A session still attached to the previous node would carry the retry back to it.
    if (host != engineHostName && network.IsConnected()) {
        bool aborted = false;
        network.Disconnect(kSessionTimeout, aborted);
    }
    engineHostName = host;
}

// ---------------------------------------------------------------- requests

std::unique_ptr<CNMessageBase> LMCIHelper::buildRequest(std::string& url, const std::string& data, bool commit) {
    if (dayBucketMode && !forceListMode) {
        auto req = std::make_unique<LMAddDocumentBucketsToCIReq>();
        lendDayTexts_ = true;
        populateDocumentBucketReq(*req, commit, url);
        lendDayTexts_ = false;
        return req;
    }
    auto req = std::make_unique<LMAddDocumentsToCIReq>();
    req->set_clientId(clientId);
    req->set_documents(data);
    req->set_engineUrl(url);
    req->set_monitoringPolicyId(static_cast<int64_t>(monitoringPolicyId));
    req->set_commitFlag(commit ? 1 : 0);
    return req;
}

// The proxy forwards the day buckets, under the global policy, to the global web service.
std::unique_ptr<CNMessageBase> LMCIHelper::buildProxyRequest(std::string& url, bool commit) {
    LMAddDocumentBucketsToCIReq buckets;
    populateDocumentBucketReq(buckets, commit, url);
    buckets.set_monitoringPolicyId(globalPolicyId);
    buckets.set_engineUrl(globalWebServiceUrl);
    auto global = std::make_unique<LMAddDocumentsToGlobalCIReq>();
    global->set_bucketRequest(buckets);
    global->set_cloudPolicyId(cloudPolicyId);
    global->set_internetGateway(internetGateway);
    return global;
}

void LMCIHelper::addDocsToDataBucketList(LMAddDocumentBucketsToCIReq& req) {
    static const char* kOp = "LMCIHelper::addDocsToDataBucketList";
    constexpr double kSecondsPerDay = 86400.0;
    const bool proxy = proxyClientId != 0;
    const double now = static_cast<double>(time(nullptr));
    for (auto& [key, day] : docMap) {
        LMDataBucket& bucket = req.add_buckets();
        bucket.set_bucketTime(static_cast<int64_t>(key));
        bucket.set_documentCount(day.count);
        bool aged = (now - static_cast<double>(key)) / kSecondsPerDay > dataAgeingDays + 1;
        bucket.set_indexFlag(aged ? 0 : 1);
        if (!proxy) {
            // A request built to be sent borrows the day's text; restoreDayTexts gives it back
            // when the batch has to stay.
            if (lendDayTexts_) bucket.set_documents(std::move(day.docs));
            else bucket.set_documents(day.docs);
            continue;
        }
        DebugLvl(kOp, 500, "Data to be send length [%llu] %s", static_cast<unsigned long long>(day.docs.size()),
                 day.docs.c_str());
        std::string compressed, encoded;
        if (CNZLib::compress(day.docs, compressed) == 0) encoded = BucketBase64::encode(compressed);
        if (encoded.empty()) {
            Debug(kOp, "Not able to compress data, sending the xml as it is");
            bucket.set_documents(day.docs);
        } else {
            DebugLvl(kOp, 500, "Encoded Data to be send length [%llu] %s",
                     static_cast<unsigned long long>(encoded.size()), encoded.c_str());
            bucket.set_documents(encoded);
            bucket.set_compressed(1);
        }
        bucket.set_indexFlag(1);
    }
}

void LMCIHelper::restoreDayTexts(const CNMessageBase& request) {
    const auto* req = request.as<LMAddDocumentBucketsToCIReq>();
    if (!req) return;
    for (size_t i = 0; i < req->buckets_size(); ++i) {
        const LMDataBucket& bucket = req->buckets(i);
        auto it = docMap.find(static_cast<uint64_t>(bucket.bucketTime()));
        if (it != docMap.end() && it->second.docs.empty() && !bucket.has_compressed()) it->second.docs = bucket.documents();
    }
}

void LMCIHelper::populateDocumentBucketReq(LMAddDocumentBucketsToCIReq& req, bool& commit, std::string& url) {
    req.set_clientId(clientId);
    req.set_monitoringPolicyId(static_cast<int64_t>(monitoringPolicyId));
    req.set_commitFlag(commit ? 1 : 0);
    req.set_buckets_empty();
    addDocsToDataBucketList(req);
    req.set_engineUrl(url);
    req.set_subClientId(static_cast<int64_t>(subClientId));
    req.set_dumpLocation(dumpLocation);
    req.set_timeFactor(timeFactor == 2 || timeFactor == 3 ? timeFactor : 1);
    req.set_reIndexIntervals_empty();
    for (const auto& interval : reIndexIntervals) req.add_reIndexIntervals(interval);
}

// ---------------------------------------------------------------- exchanges

KqRequestReply LMCIHelper::exchangeOnOwnSession(const char* op, const std::string& host, const CNMessageBase& request,
                                                const char* where, int sendTimeout) {
    bool aborted = false;
    // The name we attach under is only asked for when the session has to be attached.
    const std::string name = network.IsConnectionGood() ? std::string() : localClientName();
    const KqExchangeTarget target{host, KqRemoteModuleDescriptor::lmciUtil(), name, kSessionTimeout};
    return exchangeOnSession(network, target, request, sendTimeout, kSessionTimeout, aborted, op, where);
}

LMSendAttempt LMCIHelper::exchangeWithEngine(const char* op, const CNMessageBase& request) {
    return engineAttempt(*this, op, exchangeOnOwnSession(op, engineHostName, request, "remote host", kSessionTimeout),
                         5);
}

LMSendAttempt LMCIHelper::exchangeWithProxy(const char* op, const CNMessageBase& request) {
    engineHostName = proxyHostName();
    KqRequestReply rr = exchangeOnOwnSession(op, engineHostName, request, "proxy client host", -1);
    LMSendAttempt a;
    if (!rr.ok()) {
        a.networkError = networkErrorOf(rr.failed);
        return a;
    }
    const auto* resp = rr.reply->as<LMAddDocumentsToGlobalCIResp>();
    if (!resp) return a;
    if (resp->has_response()) {
        a.response = resp->response();
        DebugLvl(op, 5, "response %s", a.response.c_str());
    }
    if (resp->has_errorCode()) {
        a.replyCode = static_cast<int32_t>(resp->errorCode());
        DebugLvl(op, 5, "errorCode %ld", static_cast<long>(a.replyCode));
    }
    // The proxy wraps the engine host's own answer; that one decides.
    if (a.replyCode == 1 && a.response.find("LMAddDocumentsToCIResp") != std::string::npos) {
        LMAddDocumentsToCIResp inner;
        if (inner.unserialize(a.response) != 0) {
            a.replyCode = 0; // the proxy's answer cannot be read: nothing is known
            return a;
        }
        a.replyCode = static_cast<int32_t>(inner.errorCode());
        DebugLvl(op, 5, "LMAddDocumentsToCIResp errorCode %ld", static_cast<long>(a.replyCode));
        DebugLvl(op, 5, "LMAddDocumentsToCIResp errorString %s", inner.errorText().c_str());
        a.response = inner.response();
        DebugLvl(op, 5, "LMAddDocumentsToCIResp response %s", a.response.c_str());
    }
    a.outcome = judgeReply(a.replyCode, a.response, true);
    return a;
}

LMSendAttempt LMCIHelper::queueOnPool(std::unique_ptr<CNMessageBase>& request) {
    static const char* kOp = "LMCIHelper::indexCollectedDataUsingThreadPool";
    LMSendAttempt a;
    {
        KqCSLock lock(csIndexStatus);
        if (indexStatus == 0) return a; // an earlier pooled batch was lost: this sender sends no more
    }
    if (!threadPoolStarted) {
        if (!threadPool.initThreadPool("LMCIHelperindexCollectedDataUsingThreadPool", 300, 4,
                                       static_cast<int>(threadPoolSize), 0)) {
            Error(kOp, "failed to init thread pool.");
            a.networkError = kLMAttachFailed;
            return a;
        }
        threadPoolStarted = true;
        DebugLvl(kOp, 0, "ThreadPool size %lu", static_cast<unsigned long>(threadPoolSize));
    }
    // The reader may build the next batch while the pool's threads send, but not run further
    // ahead: every batch it queues holds up to 14 MiB until a worker takes it.
    threadPool.waitForRoom(kBatchesWaitingForThePool);
    // The positions this batch reaches, taken now: by the time its reply comes, the reader may
    // have recorded later ones.
    std::vector<int> fileIds(batchFileIds.begin(), batchFileIds.end());
    std::vector<LMFilePosition> positions;
    if (dbInterface && dbInterface->getPendingPositions(fileIds, positions) != 0) {
        Error(kOp, "cannot read the positions of the batch's files.");
        return a;
    }
    auto work = std::make_unique<indexWorkerData>();
    work->bucketRequest = request->as<LMAddDocumentBucketsToCIReq>() != nullptr;
    work->engineHostName = engineHostName;
    work->module = KqRemoteModuleDescriptor::lmciUtil();
    work->indexStatus = &indexStatus;
    work->lostCount = &pooledBatchesLost_;
    work->fileIds = std::move(fileIds);
    if (dbInterface) work->db = std::make_unique<LMDBInterface>(*dbInterface);
    work->progress = &poolProgress_;
    work->ticket = poolProgress_.queued(std::move(positions));
    work->request = std::move(request);
    indexWorkerData* item = work.release();
    if (threadPool.doWork([item] { index_worker(item); }) != 0) {
        poolProgress_.lost(item->ticket);
        request = std::move(item->request);
        delete item;
        Error(kOp, "failed to queue the send.");
        return a;
    }
    // The worker owns the batch's file ids now; it advances or rolls them back with its reply.
    batchFileIds.clear();
    lastBatchFileId = 0;
    a.outcome = LMSendOutcome::Queued;
    return a;
}

LMSendAttempt LMCIHelper::deliver(std::unique_ptr<CNMessageBase>& request) {
    if (useThreadPool) return queueOnPool(request);
    return exchangeWithEngine("LMCIHelper::indexCollectedDataKQS", *request);
}

// One further attempt per node, in list order; an available node is switched to first, so an
// unavailable one sends the attempt to the current node again.
LMSendAttempt LMCIHelper::failOver(std::unique_ptr<CNMessageBase>& request, LMSendAttempt sent) {
    const int32_t count = static_cast<int32_t>(nodeList.size());
    for (int32_t i = 0; i < count; ++i) {
        auto it = nodeAt(nodeList.begin(), nodeList.end(), i);
        bool addressable = !it->hostName().empty() && !it->basePort().empty();
        if (!addressable) {
            it->set_availability(0); // no URL can be made for it
        } else if (!it->has_availability() || it->availability() != 0) {
            switchToNode(i);
            pointRequestAt(*request, engineUrl);
        }
        LMSendAttempt next = deliver(request);
        if (next.networkError == 0) next.networkError = sent.networkError;
        sent = std::move(next);
        if (sent.outcome != LMSendOutcome::Lost) break;
        markCurrentNodeUnavailable();
    }
    return sent;
}

// ---------------------------------------------------------------- one send

LMSendAttempt LMCIHelper::sendToEngine(const std::string& data, bool commit) {
    fillEngineHostName();
    std::unique_ptr<CNMessageBase> request = buildRequest(engineUrl, data, commit);
    LMSendAttempt sent = deliver(request);
    if (sent.outcome == LMSendOutcome::Lost) {
        if (engineUrl.empty() || data.empty()) {
            sent.outcome = LMSendOutcome::NotSent;
        } else {
            DebugLvl(kSendOp, 0, "Failed to index data. Reason[%s]", sent.response.c_str());
            markCurrentNodeUnavailable();
            sent = failOver(request, std::move(sent));
        }
    }
    // Unless the batch is on its way, it stays for a retry and needs its day texts back.
    if (request && sent.outcome != LMSendOutcome::Accepted) restoreDayTexts(*request);
    return sent;
}

LMSendAttempt LMCIHelper::sendThroughProxy(bool commit) {
    std::unique_ptr<CNMessageBase> request = buildProxyRequest(engineUrl, commit);
    return exchangeWithProxy("LMCIHelper::indexCollectedDataKQS", *request);
}

void LMCIHelper::advanceOffsets() {
    if (dbInterface) dbInterface->updateLastKnownGoodOffsets(std::vector<int>(batchFileIds.begin(), batchFileIds.end()));
}

void LMCIHelper::rollBackOffsets() {
    if (dbInterface) dbInterface->resetToLastKnownGoodOffsets(std::vector<int>(batchFileIds.begin(), batchFileIds.end()));
}

// A send through the pool is only queued here; its worker counts it when the reply comes.
void LMCIHelper::countOutcome(LMSendOutcome outcome) {
    if (outcome == LMSendOutcome::Accepted) ++batchesAcknowledged_;
    else if (outcome == LMSendOutcome::Refused || outcome == LMSendOutcome::Lost) ++batchesLost_;
}

// The codes and texts of a send that went wrong, as lastErrorCode and lastErrorText report them.
void LMCIHelper::reportFailedSend(const LMSendAttempt& sent, bool viaProxy) {
    if (viaProxy) {
        // A proxy that could not be reached leaves the session's code; one that answered is
        // quoted.
        lastErrorCode = sent.networkError;
        if (sent.outcome == LMSendOutcome::Refused) {
            Error(kSendOp, "proxy client handler responded with error response %s", sent.response.c_str());
            lastErrorText = "proxy handler responded with error response" + sent.response;
        }
        return;
    }
    if (sent.outcome == LMSendOutcome::Lost) {
        DebugLvl(kSendOp, -1, "response for webUrl=%s is %s", engineUrl.c_str(), sent.response.c_str());
        lastErrorCode = sent.networkError != 0 ? kLMAllNodesFailed : 0;
        lastErrorText = "Failed to index data, webUrl:" + engineUrl + " ,Error: " + sent.response;
        return;
    }
    Error(kSendOp, "solr handler responded with error response %s", sent.response.c_str());
    lastErrorCode = 0;
    lastErrorText = "solr handler responded with error response" + sent.response;
}

int LMCIHelper::sendDatatoCI(bool commit, bool force) {
    lastErrorCode = 0;
    lastErrorText.clear();
    std::string data;
    data.reserve(patternHeaderDocs.size() + docList.size() + 12);
    data.append("<add> ").append(patternHeaderDocs).append(docList).append("</add>");
    DebugLvl(kSendOp, 5, "Event count %d , length of pattern [%llu] , length of doclist [%llu]", docCount,
             static_cast<unsigned long long>(patternHeaderDocs.size()), static_cast<unsigned long long>(docList.size()));
    if (docCount == 0 && !commit && !force) {
        DebugLvl(kSendOp, 3, "Doc list is empty.");
        return 0;
    }
    if (dbInterface) recordBatchPositions();
    const bool viaProxy = proxyClientId != 0;
    LMSendAttempt sent = viaProxy ? sendThroughProxy(commit) : sendToEngine(data, commit);
    if (sent.outcome == LMSendOutcome::NotSent) {
        DebugLvl(kSendOp, -1, "webserver url is empty (length %llu) or data is empty (length %llu)",
                 static_cast<unsigned long long>(engineUrl.size()), static_cast<unsigned long long>(data.size()));
        lastErrorCode = kLMEmptyUrlOrData;
        lastErrorText = "webserverUrl is empty or data is empty, please check LogMonitoring log for more details";
        return -1; // the batch and its file ids stay for a later send
    }
    if (sent.taken()) {
        advanceOffsets();
    } else {
        // Refused or lost, the batch's records must be read and sent again.
        rollBackOffsets();
        reportFailedSend(sent, viaProxy);
    }
    if (!viaProxy) {
        DebugLvl(kSendOp, 100, "response %s:%s", engineUrl.c_str(), sent.response.c_str());
        DebugLvl(kSendOp, 1000, "dataToSend %s", data.c_str());
    }
    countOutcome(sent.outcome);
    batchFileIds.clear();
    lastBatchFileId = 0;
    if (lastErrorCode != 0) processOutputResponse(sent.response);
    return sent.taken() ? 0 : -1;
}

// ---------------------------------------------------------------- single exchanges by name

int LMCIHelper::indexCollectedDataKQS(std::string& url, std::string& data, std::string& response, bool,
                                      bool commit) {
    static const char* kOp = "LMCIHelper::indexCollectedDataKQS";
    LMSendAttempt sent;
    if (proxyClientId != 0) {
        sent = exchangeWithProxy(kOp, *buildProxyRequest(url, commit));
    } else {
        fillEngineHostName();
        std::unique_ptr<CNMessageBase> request = buildRequest(url, data, commit);
        sent = exchangeWithEngine(kOp, *request);
        if (sent.outcome != LMSendOutcome::Accepted) restoreDayTexts(*request);
    }
    response = sent.response;
    if (sent.networkError != 0) lastErrorCode = sent.networkError;
    return sent.replyCode;
}

int LMCIHelper::indexCollectedDataUsingThreadPool(std::string& url, std::string& data, std::string&, bool,
                                                  bool commit) {
    fillEngineHostName();
    {
        KqCSLock lock(csIndexStatus);
        if (indexStatus == 0) return 0;
    }
    std::unique_ptr<CNMessageBase> request = buildRequest(url, data, commit);
    LMSendAttempt sent = queueOnPool(request);
    if (request) restoreDayTexts(*request);
    if (sent.networkError != 0) lastErrorCode = sent.networkError;
    return sent.outcome == LMSendOutcome::Queued ? 1 : 0;
}

// ---------------------------------------------------------------- the send pool

void index_worker(void* data) {
    std::unique_ptr<indexWorkerData> work(static_cast<indexWorkerData*>(data));
    EvLMDebug log;
    if (workerExchange(log, *work) == LMSendOutcome::Accepted) {
        // The sender has moved on with its file ids cleared; the progress of this batch's files
        // is the work item's to record, once the batches queued before it are taken too.
        work->progress->taken(work->ticket, [&work](const std::vector<LMFilePosition>& positions) {
            if (work->db) work->db->setLastKnownGoodPositions(positions);
        });
        return;
    }
    KqCSLock lock(csIndexStatus);
    work->progress->lost(work->ticket);
    *work->indexStatus = 0;
    work->lostCount->fetch_add(1, std::memory_order_release);
    if (work->db) work->db->resetToLastKnownGoodOffsets(work->fileIds);
}

bool LMCIHelper::waitForQueuedBatches() {
    if (threadPoolStarted) threadPool.waitIdle();
    KqCSLock lock(csIndexStatus);
    // A pooled failure leaves indexStatus at 0 until resumeAfterLostBatch.
    return indexStatus != 0;
}

void LMCIHelper::resumeAfterLostBatch() {
    if (threadPoolStarted) threadPool.waitIdle();
    poolProgress_.reset();
    {
        KqCSLock lock(csIndexStatus);
        indexStatus = 1;
    }
    clearDocList();
    batchFileIds.clear();
    lastBatchFileId = 0;
}

// ---------------------------------------------------------------- commit after a run

int LMCIHelper::sendRequestToCommitData(int commitClientId) {
    static const char* kOp = "LMCIHelper::sendRequestToCommitData";
    engineHostName.clear();
    KQClient(static_cast<uint64_t>(commitClientId)).getNetworkHostnameMangled(engineHostName);
    LMCommitSolrDataOnSuccessReq request;
    request.set_engineUrl(engineUrl);
    KqRequestReply rr = exchangeOnOwnSession(kOp, engineHostName, request, "remote host", kSessionTimeout);
    if (!rr.ok()) return rr.error.IsError() ? rr.error.GetErrorCode() : 0;
    bool aborted = false;
    network.Disconnect(kSessionTimeout, aborted);
    const auto* resp = rr.reply->as<LMAddDocumentsToCIResp>();
    if (!resp) {
        DebugLvl(kOp, 5, "Unknown response received %lu", static_cast<unsigned long>(rr.reply->getTagID()));
        return 0;
    }
    DebugLvl(kOp, 5, "response %s", resp->response().c_str());
    return static_cast<int>(resp->errorCode());
}

// ---------------------------------------------------------------- reply text

void LMCIHelper::processOutputResponse(const std::string& response) {
    static const std::string kStatus = "<int name=\"status\">";
    size_t at = response.find(kStatus);
    if (at == std::string::npos) {
        lastErrorCode = 0;
        return;
    }
    size_t from = at + kStatus.size();
    size_t to = response.find("</int>", from);
    lastErrorCode = std::atoi(response.substr(from, to == std::string::npos ? std::string::npos : to - from).c_str());
}

bool isResponseSuccess(std::string response) {
    for (char& c : response) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return response.find("error") == std::string::npos && response.find("exception") == std::string::npos;
}

} // namespace LogMonitoring
