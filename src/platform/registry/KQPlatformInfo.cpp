/*
 * Maps instance names to registry stores in one process-wide table guarded by a mutex, and keeps a
 * focus for each thread. A KQPlatformInfo picks its instance: its own name, else the thread's
 * focus, else the process default, else "Instance001". It then reads or writes that instance's
 * store, and its typed getters parse the stored strings. LM_REGISTRY is looked at once, lazily,
 * and only while nothing is bound. bindInstance and useRegistryFile mark it as checked, so the
 * environment never overrides them. KQGlobalParam reads section "GlobalParameters" and answers 0
 * on success.
 */
#include "platform/registry/KQPlatformInfo.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/log/EvLMDebug.h"
#include "platform/registry/KQRegistryStore.h"

namespace {

// stores and defaultFocus are read and written only under mu. envChecked makes the environment
// lookup happen once.
struct Instances {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<KQRegistryStore>> stores;
    std::string defaultFocus;
    bool envChecked = false;
};

Instances& instances() {
    // Never deleted, so the table stays usable even while static objects are being destroyed.
    static Instances* i = new Instances; // lives as long as the process
    return *i;
}

// Each thread starts with an empty focus, which means it follows the process default.
thread_local std::string tFocus;

// getNumberOrDefault looks entries up by exact section and key. The frame limit 64ll << 20 is
// 67108864 bytes.
struct Default {
    const char* section;
    const char* key;
    long long value;
};
// Documented defaults of the keys the engine reads.
constexpr Default kDefaults[] = {
    {"EventManager", "LMCIDOCSIZE", 5120},
    {"EventManager", "nLMCIUseThreadPool", 0},
    {"EventManager", "nEnableSoftCommit", 0},
    {"EventManager", "nEnableUTCFormatConversion", 0},
    {"EventManager", "nLmSessionTimeout", 300},
    {"Kqd", "LMMaxFileSizeToSplitInMb", 15},
    {"EventManager", "nLMSearchAlertRulesAvailable", 0},
    {"EventManager", "bEnableLmscalability", 1},
    {"QMachineMaint", "nTimer_LogMonitoringAlertRule", 5},
    {"EventManager", "nEnableOptmizeLMSolrCores", 0},
    {"Platform", "nMaxFrameBytes", 64ll << 20},
    {"Platform", "nLogLevel", EvLMDebug::kDefaultThreshold},
};

// LM_REGISTRY names the registry of a process that was not given one explicitly.
void bindFromEnvironment(Instances& in) {
    // Runs with in.mu held, because both callers lock first. The flag is set before any outcome,
    // so a missing or empty variable is not looked at again.
    if (in.envChecked) return;
    in.envChecked = true;
    const char* path = std::getenv("LM_REGISTRY");
    if (!path || !*path || !in.stores.empty()) return;
    auto store = std::make_shared<KQRegistryStore>(path);
    std::string name;
    // The instance name comes from the file itself. Without sInstanceName it is "Instance001".
    if (!store->get(KQPlatformInfo::kPlatformSection, "sInstanceName", name) || name.empty())
        name = KQPlatformInfo::kDefaultInstance;
    in.stores[name] = store;
    // Does not replace a default that setDefaultFocus already chose.
    if (in.defaultFocus.empty()) in.defaultFocus = name;
}

}

std::string KQPI_Focus::getFocus() {
    // The thread's own focus needs no lock.
    if (!tFocus.empty()) return tFocus;
    auto& in = instances();
    std::lock_guard<std::mutex> l(in.mu);
    bindFromEnvironment(in);
    return in.defaultFocus;
}

void KQPI_Focus::setFocus(const std::string& instance) { tFocus = instance; }

void KQPI_Focus::setDefaultFocus(const std::string& instance) {
    auto& in = instances();
    std::lock_guard<std::mutex> l(in.mu);
    in.defaultFocus = instance;
}

KQPlatformInfo::KQPlatformInfo() = default;
KQPlatformInfo::KQPlatformInfo(const std::string& instance) : instance_(instance) {}

// Falls back to kDefaultInstance, so the result is never empty.
std::string KQPlatformInfo::getFocus() const {
    if (!instance_.empty()) return instance_;
    std::string f = KQPI_Focus::getFocus();
    return f.empty() ? kDefaultInstance : f;
}

void KQPlatformInfo::bindInstance(const std::string& instance, const std::string& path) {
    auto store = std::make_shared<KQRegistryStore>(path);
    auto& in = instances();
    std::lock_guard<std::mutex> l(in.mu);
    // Binding again replaces the store. Holders of the old shared_ptr keep using the old store.
    in.envChecked = true;
    in.stores[instance] = store;
}

std::shared_ptr<KQRegistryStore> KQPlatformInfo::storeFor(const std::string& instance) {
    auto& in = instances();
    std::lock_guard<std::mutex> l(in.mu);
    bindFromEnvironment(in);
    auto it = in.stores.find(instance);
    // An unbound instance gives null. getString then reports not found, and setString logs and
    // refuses.
    if (it != in.stores.end()) return it->second;
    return nullptr;
}

std::string KQPlatformInfo::useRegistryFile(const std::string& path) {
    // The file is opened before the lock is taken, so reading it does not hold up other threads.
    auto store = std::make_shared<KQRegistryStore>(path);
    std::string name;
    if (!store->get(kPlatformSection, "sInstanceName", name) || name.empty()) name = kDefaultInstance;
    {
        auto& in = instances();
        std::lock_guard<std::mutex> l(in.mu);
        in.envChecked = true;
        in.stores[name] = store;
        in.defaultFocus = name;
    }
    // Named explicitly, so the log settings come from this file even when the calling thread
    // focuses on another instance.
    KQPlatformInfo info(name);
    std::string logFile;
    if (info.getString(kPlatformSection, "sLogFile", logFile) && !logFile.empty() &&
        !EvLMDebug::setLogFile(logFile))
        EvLMDebug().Error("KQPlatformInfo::useRegistryFile", "cannot open log file %s", logFile.c_str());
    int level = 0;
    // The threshold changes only when nLogLevel parses as an int.
    if (info.getNumber(kPlatformSection, "nLogLevel", level)) EvLMDebug::setThreshold(level);
    return name;
}

std::shared_ptr<KQRegistryStore> KQPlatformInfo::store() const { return storeFor(getFocus()); }

int KQPlatformInfo::getString(const std::string& section, const std::string& key, std::string& value) const {
    auto s = store();
    return s && s->get(section, key, value) ? 1 : 0;
}

int KQPlatformInfo::setString(const std::string& section, const std::string& key, const std::string& value) {
    auto s = store();
    if (!s) {
        EvLMDebug().Error("KQPlatformInfo::setString", "instance %s has no registry file; %s\\%s not saved",
                          getFocus().c_str(), section.c_str(), key.c_str());
        return 0;
    }
    return s->set(section, key, value) ? 1 : 0;
}

int KQPlatformInfo::getDirectory(const std::string& section, const std::string& key, std::string& dir) const {
    std::string v;
    if (!getString(section, key, v) || v.empty()) return 0;
    dir = v;
    return 1;
}

// from_chars takes no '+', so one is skipped here. "+12" and "-5" parse. "12x", " 12", "+" and ""
// do not, and an overflow is refused.
bool KQPlatformInfo::getLongLong(const std::string& section, const std::string& key, long long& v) const {
    std::string s;
    if (!getString(section, key, s)) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

int KQPlatformInfo::getSeconds(const std::string& section, const std::string& key, double& seconds) const {
    std::string text;
    if (!getString(section, key, text) || text.empty()) return 0;
    char* end = nullptr;
    // strtod skips leading spaces, but any trailing text counts as invalid. "1.5" gives 1.5, "5 "
    // and "abc" give -1, and "90000" gives -1. NaN fails the !(v >= 0) test.
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(v >= 0) || v > 86400.0) return -1;
    seconds = v;
    return 1;
}

long long KQPlatformInfo::getNumberOrDefault(const std::string& section, const std::string& key) const {
    long long v = 0;
    // A stored value that does not parse also falls back, e.g. "abc" for LMCIDOCSIZE gives 5120.
    if (getLongLong(section, key, v)) return v;
    for (const auto& d : kDefaults)
        if (section == d.section && key == d.key) return d.value;
    return 0;
}

int KQPlatformInfo::getKQPlatformType() const {
    int t = 0;
    // t stays 0 when the key is missing or out of int range.
    getNumber(kPlatformSection, "nPlatformType", t);
    return t;
}

std::string KQPlatformInfo::getPhysicalMachine() const {
    std::string name;
    if (getString(kPlatformSection, "sPhysicalMachine", name) && !name.empty()) return name;
    // Zeroing the buffer and passing size-1 keeps the name NUL-terminated even when it is cut
    // short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

std::string KQPlatformInfo::getOrvexerClientName() const {
    std::string name;
    getString(kPlatformSection, "sOrvexerClientName", name);
    return name;
}

int KQPlatformInfo::getOrvexerClientName(char* buffer, size_t size) const {
    std::string name = getOrvexerClientName();
    if (!buffer || size == 0) return 0;
    // Truncates, e.g. "server01" with size 5 writes "serv". The result depends only on whether the
    // name is empty, not on truncation.
    size_t n = std::min(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return name.empty() ? 0 : 1;
}

std::string KQPlatformInfo::getInstanceName() const { return getFocus(); }

int KQPlatformInfo::getUploadStagingDir(std::string& dir) const {
    std::string configured;
    std::filesystem::path path;
    if (getString(kPlatformSection, "sUploadStagingDir", configured) && !configured.empty()) {
        path = configured;
    } else if (getString(kPlatformSection, "sHomeDir", configured) && !configured.empty()) {
        path = std::filesystem::path(configured) / "uploads";
    } else {
        return 0;
    }
    std::error_code ec;
    // The path is made absolute against the current directory, then normalised. "/opt/kq/" with
    // sHomeDir gives "/opt/kq/uploads".
    path = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return 0;
    dir = path.string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Trailing slashes are stripped, and a bare "/" gives 0.
    return dir.size() > 1 ? 1 : 0;
}

// The result is the opposite of getString's: 0 when found, 1 otherwise.
int KQGlobalParam::get(const std::string& name, std::string& value, void*) {
    return KQPlatformInfo().getString(kSection, name, value) ? 0 : 1;
}

int KQGlobalParam::get(const std::string& name, long long& value, void*) {
    KQPlatformInfo info;
    long long v = 0;
    if (!info.getNumber(kSection, name, v)) return 1;
    value = v;
    return 0;
}

// A value outside int range counts as missing instead of being cut down. `value` is left unchanged
// on failure.
int KQGlobalParam::get(const std::string& name, int& value, void*) {
    int v = 0;
    if (!KQPlatformInfo().getNumber(kSection, name, v)) return 1;
    value = v;
    return 0;
}

int KQGlobalParam::set(const std::string& name, const std::string& value) {
    KQPlatformInfo info;
    // 1 both when there is no store and when the store refuses to save.
    return info.setString(kSection, name, value) ? 0 : 1;
}
