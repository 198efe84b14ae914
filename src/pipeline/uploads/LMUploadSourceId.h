#pragma once
#include <string>

namespace LogMonitoring {

// The unique file id of an uploaded file's documents when lmctl left the id of the file's source
// beside its staged copy (platform/mgmt/KQUploadSources.h): every upload of the same file then
// writes the same content ids, and a new upload replaces the documents of the one before instead
// of adding to them. `requestId` receives the request that first brought the source, which the
// content ids keep as their request part for the same reason.
//
// Only a file inside the instance's upload staging folder (links resolved) is looked at; false
// for any other file and when the marker is missing or malformed: the caller then identifies the
// file by its inode, as it does for files that were not uploaded.
bool uploadSourceFileId(const std::string& path, long long& fileId, std::string& requestId);

} // namespace LogMonitoring
