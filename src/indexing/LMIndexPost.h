#pragma once
// Posting document texts to a core of the index engine: what the dispatcher does with every batch
// it receives and what re-indexing does with the dumped buckets. One place, so that both judge the
// engine's answers the same way.
#include <cstdint>
#include <string>

#include "LMExport.h"

namespace LIBCURL {
class KqInternetGateway;
}

namespace LogMonitoring {

class LMCIHelper;

// Posts `body` through the gateway (a path relative to its base URL, or a whole URL): 1 on
// success, -1 on failure. The Content-Type header is sent unless noContentType is set.
LM_EXPORT int indexCollectedDataUsingKQInternet(const std::string& url, const std::string& body,
                                                std::string& response, LIBCURL::KqInternetGateway* gateway,
                                                bool noContentType);

// Wraps the documents in "<add> ... </add>" and posts them to `core` of the index engine at `url`,
// through the gateway when one is given (its base URL must be `url`), else through the engine's
// HTTP client. 1 on success, -1 on failure. The policy id and the factor do not change the post.
LM_EXPORT int indexToCI(uint64_t policyId, const std::string& url, const std::string& core, bool softCommit,
                        const std::string& docs, std::string& response, int factor,
                        LIBCURL::KqInternetGateway* gateway);

// Posts through the engine's HTTP client, where no gateway serves: 1 only when the index engine
// answered with a 2xx status (the gateway judges its replies the same way), else -1.
LM_EXPORT int postWithoutGateway(LMCIHelper& poster, std::string& url, std::string& body, std::string& response,
                                 const char* op);

} // namespace LogMonitoring
