/*
 * Maps "module/entry" keys to the library and symbol that serve them, and keeps a second map from
 * library path to its open dlopen handle. The constructor adds the engine's dispatcher,
 * loadFromRegistry and add fill or replace targets, and resolve and engineFunction open libraries
 * on demand through loadLocked, all under one mutex. resolve caches the function it finds in the
 * target. Every handle stays open until the destructor, which lets each library stop its own work
 * before closing it.
 */
#include "LMHostModuleTable.h"

#include <dlfcn.h>

#include "platform/registry/KQPlatformInfo.h"
#include "platform/registry/KQRegistryStore.h"
#include "platform/util/EngineLibrary.h"

LMHostModuleTable::LMHostModuleTable() {
    add(KqRemoteModuleDescriptor::kLMCIUtilModule, KqRemoteModuleDescriptor::kLMCIUtilEntry, engineLibraryPath(),
        "LMUtilEntry");
}

LMHostModuleTable::~LMHostModuleTable() {
    // A library with work of its own on its threads (the engine's indexing runs) stops it before
    // its code goes away.
    for (auto& [path, handle] : libraries_) {
        if (auto stop = reinterpret_cast<void (*)()>(::dlsym(handle, "LMEngineShutdown"))) {
            log_.DebugLvl("LMHostModuleTable::~LMHostModuleTable", 1, "stopping the work of %s", path.c_str());
            stop();
        }
        ::dlclose(handle);
    }
}

void LMHostModuleTable::add(const std::string& module, const std::string& entry, const std::string& library,
                            const std::string& symbol) {
    std::lock_guard<std::mutex> l(mu_);
    // Assignment replaces an existing target, the engine's included, and clears any entry cached
    // for it, so the next resolve looks the symbol up again.
    targets_[keyOf(module, entry)] = Target{library, symbol, nullptr};
}

void LMHostModuleTable::loadFromRegistry() {
    auto store = KQPlatformInfo::storeFor(KQPI_Focus::getFocus());
    if (!store) return;
    const std::string suffix = ".library";
    for (const std::string& key : store->keys(kSection)) {
        // Only keys that end in ".library" and have something before the suffix start a
        // descriptor; the matching ".symbol" key is then read by name, e.g.
        // "sEcho/sEchoEntry.library" gives the name "sEcho/sEchoEntry".
        if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string name = key.substr(0, key.size() - suffix.size());
        size_t slash = name.find('/');
        std::string library, symbol;
        store->get(kSection, key, library);
        // A name without a slash, a missing symbol key, or an empty library or symbol value is
        // logged and skipped, so no half-filled target is ever added.
        if (slash == std::string::npos || !store->get(kSection, name + ".symbol", symbol) || library.empty() ||
            symbol.empty()) {
            log_.Error("LMHostModuleTable::loadFromRegistry", "ignoring incomplete module entry [%s]", name.c_str());
            continue;
        }
        // The split is at the first slash: "sEcho/sEchoEntry" gives module "sEcho" and entry
        // "sEchoEntry".
        add(name.substr(0, slash), name.substr(slash + 1), library, symbol);
        log_.DebugLvl("LMHostModuleTable::loadFromRegistry", 1, "module %s served by %s:%s", name.c_str(),
                      library.c_str(), symbol.c_str());
    }
}

KqRemoteModuleEntry LMHostModuleTable::resolve(const KqRemoteModuleDescriptor& module, std::string& why) {
    std::lock_guard<std::mutex> l(mu_);
    auto t = targets_.find(keyOf(module.moduleName, module.entryName));
    if (t == targets_.end()) {
        why = std::string("no module serves ") + module.moduleName + "/" + module.entryName;
        return nullptr;
    }
    Target& target = t->second;
    // Only successful lookups are cached, so a failed load or missing symbol is tried again on the
    // next call.
    if (target.entry) return target.entry;
    void* handle = loadLocked(target.library, why);
    if (!handle) return nullptr;
    void* sym = ::dlsym(handle, target.symbol.c_str());
    if (!sym) {
        why = "symbol " + target.symbol + " not found in " + target.library;
        return nullptr;
    }
    target.entry = reinterpret_cast<KqRemoteModuleEntry>(sym);
    return target.entry;
}

void* LMHostModuleTable::loadLocked(const std::string& library, std::string& why) {
    // The caller holds mu_. operator[] inserts a null handle for an unseen path, which is why a
    // failed dlopen erases it again: libraries_ then holds only open handles, each closed once by
    // the destructor.
    void*& handle = libraries_[library];
    if (!handle) handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = ::dlerror();
        libraries_.erase(library);
        why = "cannot load " + library + ": " + (err ? err : "unknown error");
        return nullptr;
    }
    ::dlerror();
    return handle;
}

void* LMHostModuleTable::engineFunction(const std::string& symbol, std::string& why) {
    std::lock_guard<std::mutex> l(mu_);
    auto t = targets_.find(keyOf(KqRemoteModuleDescriptor::kLMCIUtilModule, KqRemoteModuleDescriptor::kLMCIUtilEntry));
    if (t == targets_.end()) {
        why = "no engine library is known";
        return nullptr;
    }
    void* handle = loadLocked(t->second.library, why);
    if (!handle) return nullptr;
    // Unlike resolve, nothing is cached here; each call looks the symbol up in the engine's
    // library afresh.
    void* sym = ::dlsym(handle, symbol.c_str());
    if (!sym) why = "symbol " + symbol + " not found in " + t->second.library;
    return sym;
}
