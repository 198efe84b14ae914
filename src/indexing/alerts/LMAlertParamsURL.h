#pragma once
// The request URL of one alert: the index engine's alert handler on the receiving core, the
// rule's query, the shards to search and the alert's conditions and window.
//
// Values that come from users (the query, the additional text, the columns, the time zone) go
// through encoding, so that a blank, '&' or '#' in them neither breaks the request nor adds or
// hides a parameter. The query is URL parameters already ("q=...&fq=..."): its separators and
// the escapes it has stay, only characters that cannot stand in a URL are escaped. The other
// texts are single values and are escaped whole. Numbers and the shard list, which the engine
// builds, go in as they are.
#include <ctime>
#include <string>

#include "LMExport.h"
#include "platform/messages/catalogue/AlertMessages.h"

namespace LogMonitoring {

// Writes into `url` the alert request of `alert` of the rule `info` for the window that ends at
// `endTime` (its start is the alert's last processed time). `query` is the rule's query; for
// alert type 4 with an alternate query that query is used instead.
LM_EXPORT void constructAlertParamsURL(const SearchURLInfo& info, const std::string& shards, const std::string& core,
                                       const std::string& baseUrl, const std::string& query, std::string& url,
                                       time_t endTime, const LMAlertInfo& alert);

// The alert type a request carries: the alert's own, else 0 when neither a count nor a span is
// set, else 1.
LM_EXPORT int64_t alertTypeOf(const LMAlertInfo& alert);

} // namespace LogMonitoring
