// The plain-named entry point an admin tool calls to re-index a time range of a policy on this
// machine.
#include <exception>
#include <list>
#include <string>

#include "indexing/LMCIHelper.h"
#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/log/EvLMDebug.h"

namespace LogMonitoring {
namespace {

// Checks the pointer arguments and points a fresh LMCIHelper for `clientId` at the engine URL,
// dump location and factor. It turns the flat `reIndexed` array into the list of intervals already
// done and wraps the C callback. It then hands the range to reIndexDataReq. Returns -1 for a
// missing pointer, otherwise whatever reIndexDataReq returns.
int reIndexTimeRange(unsigned long policyId, unsigned long clientId, int userId, const char* engineUrl,
                     const char* dumpLocation, int factor, long long start, long long end, const long long* reIndexed,
                     int reIndexedCount, LMReIndexProgressFn progress, void* context, unsigned long long* documents) {
    // A null `reIndexed` is accepted only while `reIndexedCount` is 0 or less; the loop below then
    // reads nothing.
    if (engineUrl == nullptr || dumpLocation == nullptr || (reIndexedCount > 0 && reIndexed == nullptr)) return -1;
    LMCIHelper helper(clientId, "");
    helper.setEngineUrl(engineUrl);
    helper.setDumpLocation(dumpLocation);
    helper.setFactor(factor);
    std::list<TMMsg::LMRequestedReIndexTimeInterval> done;
    // The array holds start/end pairs: for a count of 2 it reads [s0, e0, s1, e1], with element
    // 2*i as the start and 2*i+1 as the end.
    for (int i = 0; i < reIndexedCount; ++i) {
        TMMsg::LMRequestedReIndexTimeInterval interval;
        interval.set_startTime(reIndexed[2 * i]);
        interval.set_endTime(reIndexed[2 * i + 1]);
        done.push_back(interval);
    }
    LMReIndexProgress perDay;
    // Without a callback, perDay stays default-constructed. The lambda captures the pointer and
    // `context` by value and passes `context` back as the first argument, with the day widened to
    // long long.
    if (progress != nullptr)
        perDay = [progress, context](const LMReIndexDay& d) {
            progress(context, static_cast<long long>(d.day), d.daysDone, d.daysTotal, d.documents);
        };
    uint64_t parsed = 0;
    const int result = helper.reIndexDataReq(static_cast<time_t>(start), static_cast<time_t>(end), 0, policyId,
                                             clientId, userId, 0, done, parsed, perDay);
    // The parsed count is written back even when reIndexDataReq failed, but only when the caller
    // supplied somewhere to put it.
    if (documents != nullptr) *documents = parsed;
    return result;
}

} // namespace
} // namespace LogMonitoring

// C-linkage wrapper: no C++ exception may leave through it, so each one is logged under this
// function's name and turned into -1.
extern "C" int LMReIndexTimeRange(unsigned long policyId, unsigned long clientId, int userId, const char* engineUrl,
                                  const char* dumpLocation, int factor, long long start, long long end,
                                  const long long* reIndexed, int reIndexedCount, LMReIndexProgressFn progress,
                                  void* context, unsigned long long* documents) {
    try {
        return LogMonitoring::reIndexTimeRange(policyId, clientId, userId, engineUrl, dumpLocation, factor, start, end,
                                               reIndexed, reIndexedCount, progress, context, documents);
    } catch (const std::exception& e) {
        EvLMDebug().Error("LMReIndexTimeRange", "re-indexing ended by an exception: %s", e.what());
    } catch (...) {
        EvLMDebug().Error("LMReIndexTimeRange", "re-indexing ended by an unknown exception");
    }
    // Reached only after an exception, so -1 here is indistinguishable from the argument check's
    // -1.
    return -1;
}
