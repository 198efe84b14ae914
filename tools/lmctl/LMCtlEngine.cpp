/*
 * Loads the engine library on the first symbol lookup and keeps the handle for later lookups; a
 * failed load leaves the handle null, so the next lookup tries again. Destruction calls the
 * engine's shutdown, when the library exports it, and then unloads the library.
 */
#include "LMCtlEngine.h"

#include <dlfcn.h>

#include "platform/util/EngineLibrary.h"

LMCtlEngine::~LMCtlEngine() {
    if (!handle_) return;
    // The engine's indexing threads (none are started by the functions lmctl calls) end first.
    if (auto stop = reinterpret_cast<void (*)()>(::dlsym(handle_, "LMEngineShutdown"))) stop();
    ::dlclose(handle_);
}

void* LMCtlEngine::function(const std::string& symbol, std::string& why) {
    if (!handle_) {
        const std::string library = engineLibraryPath();
        // RTLD_NOW binds every symbol at load, so a library with unresolvable references fails
        // here rather than at a later call.
        handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* e = ::dlerror();
            why = "cannot load the engine " + library + ": " + (e ? e : "unknown error");
            return nullptr;
        }
    }
    void* f = ::dlsym(handle_, symbol.c_str());
    if (!f) why = "the engine has no function " + symbol;
    return f;
}
