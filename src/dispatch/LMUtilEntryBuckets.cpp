// The dispatcher's bucket request: documents of one day, week or month per bucket, posted to the
// policy's time-partitioned cores.
#include <cstdint>

#include "indexing/LMCoreNames.h"
#include "indexing/dumpstore/LMDumpStore.h"
#include "dispatch/LMUtilEntry.h"
#include "dispatch/LMUtilEntryCall.h"
#include "platform/messages/catalogue/Catalogue.h"

namespace LogMonitoring::Dispatch {

void handleBuckets(Call& call, const CNMessageBase& msg) {
    const char* op = "LMUtilEntry";
    const auto& req = *msg.as<LMAddDocumentBucketsToCIReq>();
    if (!req.has_monitoringPolicyId()) {
        replyInvalidInput(call);
        return;
    }
    const uint64_t policyId = static_cast<uint64_t>(req.monitoringPolicyId());
    const int factor = static_cast<int>(req.timeFactor());
    const bool softCommit = call.softCommitSetting == 1 || (req.has_commitFlag() && req.commitFlag() != 0);
    int result = 1;
    std::string replyText;

    LIBCURL::KqInternetGateway* gateway =
        gatewayFor(call, req.engineUrl(), "DataIndexer is connected; indexToCI using same http object");
    if (gateway == nullptr) replyText = "initKqCurlIndexer failed. Indexing using lmCurl";

    if (req.buckets_size() == 0) {
        result = indexToCI(policyId, req.engineUrl(), std::string(kLMPlainCorePrefix) + "0", softCommit, "", replyText,
                           factor, gateway);
        reply(call, result, replyText, -1);
        return;
    }

    const uint64_t dumpLimit = dumpFileSizeLimit();
    // A bucket that cannot be decoded is lost for the index; a later bucket that posts fine must
    // not turn the request's answer into a success, or the sender would move past that bucket.
    bool decodeFailed = false;
    for (size_t i = 0; i < req.buckets_size(); ++i) {
        const LMDataBucket& bucket = req.buckets(i);
        if (!bucket.has_indexFlag()) continue;
        const int64_t time = bucket.bucketTime();
        if (bucket.indexFlag() == 1 || isDataRequested(time, req.reIndexIntervals_list())) {
            std::string core;
            getCoreName(static_cast<time_t>(time), core, factor, policyId);
            std::string decoded;
            const std::string* data = &bucket.documents();
            bool haveData = true;
            if (bucket.has_compressed() && bucket.compressed() != 0) {
                if (EvLMDebug::enabled(500))
                    call.log.DebugLvl(op, 500, "Encoded Data received length [%zu]    %s", bucket.documents().size(),
                                      bucket.documents().c_str());
                haveData = uncompressDocuments(call, bucket.documents(), decoded);
                if (haveData && EvLMDebug::enabled(500))
                    call.log.DebugLvl(op, 500, "Data to be indexed %s", decoded.c_str());
                data = &decoded;
            }
            if (!haveData) {
                result = 0;
                decodeFailed = true;
                // Answered as not taken, so the sender sends it again; a copy that cannot be
                // read back would only stand in the dump store's way.
                continue;
            } else {
                replyText.clear();
                result = indexToCI(policyId, req.engineUrl(), core, softCommit, *data, replyText, factor, gateway);
                if (result == -1) {
                    call.log.Error(op, "Failed to index data, error=%s", replyText.c_str());
                    break;
                }
            }
        }
        if (req.dumpLocation().empty()) {
            call.log.DebugLvl(op, 1, "Empty subclient location; So Only indexing");
        } else {
            // The bucket is kept as it came: a compressed one stays in its Base64 form.
            result = dumpLMDataIntoSubclientContent(static_cast<time_t>(time), bucket.documents(), bucket.documentCount(),
                                                    policyId, static_cast<uint64_t>(req.clientId()), dumpLimit,
                                                    factor, static_cast<uint64_t>(req.subClientId()),
                                                    req.dumpLocation());
            if (result == -1) {
                replyText = "Error in Adding docList to the LMDumpStore";
                call.log.Error(op, "Error in Adding docList to the LMDumpStore");
                break;
            }
        }
    }
    if (decodeFailed && result == 1) result = 0;
    reply(call, result, replyText, -1);
}

} // namespace LogMonitoring::Dispatch
