/*
 * Builds one alert request as a query string appended in a fixed order. The query comes first,
 * then the shards, the count, the id and the type, the optional rate-of-change and notification
 * settings, the user texts, the window bounds, the context line counts and the two base URLs.
 * Optional message parts that are missing either get a default (count 1, id 0, persist 5, repeat
 * 0) or are left out.
 */
#include "indexing/alerts/LMAlertParamsURL.h"

#include "platform/util/UrlEncoding.h"

namespace LogMonitoring {

int64_t alertTypeOf(const LMAlertInfo& alert) {
    if (alert.has_alertType()) return alert.alertType();
    // With no alertType set, thisManyTimes 3 and withinTheseManyMinutes 0 give 1; both at 0 give
    // 0.
    return alert.thisManyTimes() == 0 && alert.withinTheseManyMinutes() == 0 ? 0 : 1;
}

void constructAlertParamsURL(const SearchURLInfo& info, const std::string& shards, const std::string& core,
                             const std::string& baseUrl, const std::string& query, std::string& url, time_t endTime,
                             const LMAlertInfo& alert) {
    const int64_t type = alertTypeOf(alert);
    // The derived type is only ever 0 or 1, so the alternate query needs an explicit alertType of
    // 4 and a rule that has one.
    const std::string& q = type == 4 && info.has_alternateQuery() ? info.alternateQuery() : query;
    // The query follows '?' with no parameter name of its own because it is already a set of
    // "q=...&fq=..." parameters.
    url = baseUrl + "/" + core + "/performLMAlertProcessing?" + UrlEncoding::encodeParameters(q);
    url += "&shards=" + UrlEncoding::encodeParameters(shards);
    url += "&thisManyTimes=" + std::to_string(alert.has_thisManyTimes() ? alert.thisManyTimes() : 1);
    url += "&alertId=" + std::to_string(alert.alertEntity() ? alert.alertEntity()->alertId() : 0);
    url += "&alertType=" + std::to_string(type);
    if (const LMRateOfChangeAlert* rate = alert.rateOfChange()) {
        url += "&rate=" + std::to_string(rate->rate());
        url += "&rCriteria=" + std::to_string(rate->rateCriteria());
        url += "&aggrOp=" + std::to_string(rate->aggregateOperator());
    }
    if (const LMAlertConfigInfo* config = alert.alertConfig()) {
        // This whole group is absent when the alert has no config; within it, an unset persist
        // interval becomes 5.
        url += "&persistInterval=" + std::to_string(config->has_persistInterval() ? config->persistInterval() : 5);
        url += std::string("&notifyCond=") + (config->notifyCondition() != 0 ? "true" : "false");
        url += "&repeatInterval=" + std::to_string(config->has_repeatInterval() ? config->repeatInterval() : 0);
    }
    url += "&additionalInfo=" + UrlEncoding::encodeValue(alert.additionalInfo());
    // Columns are added only for an explicitly set type of 0, 1 or 3; a type derived by
    // alertTypeOf never adds them.
    if (alert.has_alertType() && (type == 0 || type == 1 || type == 3)) {
        url += std::string("&addColumnsInEmail=") + (alert.addColumnsInEmail() != 0 ? "1" : "0");
        url += "&colsToDisplay=" + UrlEncoding::encodeValue(alert.colsToDisplay());
    }
    url += "&timeZoneInfo=" + UrlEncoding::encodeValue(alert.timeZoneInfo());
    // The window starts at the last processed time and ends at endTime, both in seconds.
    url += "&alertProcessStartTime=" + std::to_string(alert.lastProcessedTime());
    url += "&alertProcessEndTime=" + std::to_string(static_cast<long long>(endTime));
    if (alert.has_linesAboveMatchedLine()) url += "&linesAboveMatchedLine=" + std::to_string(alert.linesAboveMatchedLine());
    if (alert.has_linesBelowMatchedLine()) url += "&linesBelowMatchedLine=" + std::to_string(alert.linesBelowMatchedLine());
    url += "&withinTheseManyMinutes=" + std::to_string(alert.withinTheseManyMinutes());
    // baseUrl carries the receiving core "/kqcorelm0" appended, while tempCore carries the bare
    // base URL.
    url += "&baseUrl=" + baseUrl + "/kqcorelm0";
    url += "&tempCore=" + baseUrl;
}

} // namespace LogMonitoring
