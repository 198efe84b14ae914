/*
 * Finds the instance's dump root in the registry and checks whether a path lies inside it.
 * insideDumpRoot refuses as soon as one check fails, setting a reason: an empty path, a ".." part,
 * no root, a root or path that cannot be resolved, or a path outside the root.
 */
#include "platform/registry/KQDumpRoot.h"

#include <filesystem>
#include <system_error>

#include "platform/registry/KQPlatformInfo.h"

// sDumpRoot wins when it is set and not empty. Otherwise the root is "dump" under sHomeDir, e.g.
// "/opt/kq" gives "/opt/kq/dump". The registry read follows the calling thread's focused instance.
std::string instanceDumpRoot() {
    KQPlatformInfo info;
    std::string root;
    if (info.getString("Platform", "sDumpRoot", root) && !root.empty()) return root;
    std::string home;
    if (info.getString("Platform", "sHomeDir", home) && !home.empty()) return home + "/dump";
    return {};
}

namespace {

// Looks at the parts as written, before any resolving, so "dump/../dump/x" is refused even though
// it would land inside.
bool hasParentStep(const std::filesystem::path& path) {
    for (const auto& element : path)
        if (element == "..") return true;
    return false;
}

// With mustExist, canonical fails when the path is missing. Otherwise absolute plus
// weakly_canonical resolves the existing prefix and keeps the rest as written. A relative text is
// taken against the current directory.
std::filesystem::path resolvedPath(const std::string& text, bool mustExist, std::error_code& ec) {
    namespace fs = std::filesystem;
    if (mustExist) return fs::canonical(text, ec);
    const fs::path absolute = fs::absolute(text, ec);
    return ec ? fs::path() : fs::weakly_canonical(absolute, ec);
}

} // namespace

bool insideDumpRoot(const std::string& path, bool mustExist, bool rootItself, std::string& resolved, std::string& why) {
    namespace fs = std::filesystem;
    if (path.empty()) {
        why = "the path is empty";
        return false;
    }
    if (hasParentStep(fs::path(path))) {
        why = "the path steps up with \"..\"";
        return false;
    }
    const std::string rootText = instanceDumpRoot();
    if (rootText.empty()) {
        why = "this instance has no dump root";
        return false;
    }
    std::error_code ec;
    const fs::path root = resolvedPath(rootText, mustExist, ec);
    if (ec) {
        why = "the dump root " + rootText + " cannot be resolved: " + ec.message();
        return false;
    }
    const fs::path folder = resolvedPath(path, mustExist, ec);
    if (ec) {
        why = "the path cannot be resolved: " + ec.message();
        return false;
    }
    // E.g. root /d: folder /d/a gives "a", /d gives ".", and /e gives "../e". An empty result
    // means no relative path exists.
    const fs::path inside = folder.lexically_relative(root);
    if (inside.empty() || *inside.begin() == ".." || (!rootItself && inside == ".")) {
        why = "it is not inside the dump root " + root.string();
        return false;
    }
    resolved = folder.string();
    return true;
}
