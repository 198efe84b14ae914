// Telling the management server which range of a policy was re-indexed.
#include <string>

#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/MaintenanceMessages.h"
#include "platform/mgmt/App_ExecuteSP.h"

namespace LogMonitoring {

// Packs the policy, user, caller value and every interval into a reIndexTimeRangeInfo, serialises
// it and runs the stored procedure selected by that message's tag. Returns -1 when serialisation
// fails, the procedure's own non-zero code when it fails, else 0. An empty interval list still
// sends a message.
int updateReIndexedTimeIntervalToDb(uint64_t policyId, int userId, int callerValue,
                                    const reIndexTimeIntervalList& intervals) {
    const char* op = "updateReIndexedTimeIntervalToDb";
    EvLMDebug log;
    reIndexTimeRangeInfo info;
    info.set_monitoringPolicyId(static_cast<int64_t>(policyId));
    info.set_userId(userId);
    info.set_callerValue(callerValue);
    info.set_intervals_empty();
    for (const auto& [start, end] : intervals) {
        auto& i = info.add_intervals();
        // time_t bounds are widened to int64_t so the message carries the same seconds on any
        // platform width.
        i.set_startTime(static_cast<int64_t>(start));
        i.set_endTime(static_cast<int64_t>(end));
    }
    std::string xml, output;
    if (info.serialize(xml) != 0) {
        log.Error(op, "Failed to Update Indexed time range in db.");
        return -1;
    }
    App_ExecuteSP procedure;
    const int rc = procedure.executeGetStoredProcedure(reIndexTimeRangeInfo::tagID(), xml, output, nullptr);
    if (rc != 0) {
        log.Error(op, "Failed to Update Indexed time range in db.");
        return rc;
    }
    log.DebugLvl(op, 1, "successfully Updated indexed time range details to db");
    return 0;
}

} // namespace LogMonitoring
