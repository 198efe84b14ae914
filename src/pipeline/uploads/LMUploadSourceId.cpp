#include "pipeline/uploads/LMUploadSourceId.h"

#include <cstdint>

#include "pipeline/LogMonitoringContentIndexing.h"
#include "platform/mgmt/KQUploadSources.h"

namespace LogMonitoring {

bool uploadSourceFileId(const std::string& path, long long& fileId, std::string& requestId) {
    // The same test the session makes before it removes the folder: a marker counts only inside
    // the instance's own staging folder, where lmctl stages copies.
    std::string why;
    const std::string folder = LogMonitoringContentIndexing::removableUploadFolder(path, why);
    if (folder.empty()) return false;
    int64_t id = 0;
    std::string first;
    if (!KQUploadSources::readMarker(folder, id, first)) return false;
    fileId = static_cast<long long>(id);
    requestId = first;
    return true;
}

} // namespace LogMonitoring
