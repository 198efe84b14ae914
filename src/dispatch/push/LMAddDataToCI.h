#pragma once
// Lines pushed by a caller for a named policy, parsed with the policy's templates and indexed
// without a file on disk or a scan.
//
// One call works on its own index helper and document and holds nothing afterwards; several
// calls may run at once on different threads. The call focuses the calling thread's registry on
// the request's instance.
#include <cstdint>
#include <string>

#include "LMExport.h"

// Indexes the lines of one LMUploadLinesForPolicyRequest (XML text; may be null). `base64Lines`
// (may be null) carries the lines in Base64 and then wins over the request's own lines. Always
// answers an LMUploadLinesForPolicyResponse as XML text, allocated with new[]: the caller releases
// it with delete[].
extern "C" LM_EXPORT char* LMAddDataToCI(const char* requestXml, const char* base64Lines);

namespace LogMonitoring {

// The serialised response of a finished call, allocated with new[].
LM_EXPORT char* handleErrorCase(int64_t code, const std::string& message, const std::string& text,
                                int64_t linesRead);

// A 32-bit file id that two pushes rarely share: the time mixed with the processor's counter.
LM_EXPORT uint32_t pushFileId();

} // namespace LogMonitoring
