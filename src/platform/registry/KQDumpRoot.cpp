#include "platform/registry/KQDumpRoot.h"

#include "platform/registry/KQPlatformInfo.h"

std::string instanceDumpRoot() {
    KQPlatformInfo info;
    std::string root;
    if (info.getString("Platform", "sDumpRoot", root) && !root.empty()) return root;
    std::string home;
    if (info.getString("Platform", "sHomeDir", home) && !home.empty()) return home + "/dump";
    return {};
}
