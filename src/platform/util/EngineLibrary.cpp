/*
 * Finds the engine library through the running program's /proc link, falling back to the bare name
 * for the loader.
 */
#include "platform/util/EngineLibrary.h"

#include <filesystem>

std::string engineLibraryPath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /opt/x/bin/lm-host this gives /opt/x/lib/liblogmonitoring.so.
        std::filesystem::path beside = exe.parent_path().parent_path() / "lib" / "liblogmonitoring.so";
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
    return "liblogmonitoring.so";
}
