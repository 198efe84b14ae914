#pragma once
// The engine library, loaded into lmctl for the commands that run engine code on this machine
// (a purge of a policy's data, a space check): liblogmonitoring.so from ../lib beside lmctl (the
// build tree and an install), else from the loader's search path. The engine reads the same
// registry as lmctl, so it acts for this instance. Loaded on first use, unloaded with the object.
#include <string>

class LMCtlEngine {
public:
    LMCtlEngine() = default;
    ~LMCtlEngine();
    LMCtlEngine(const LMCtlEngine&) = delete;
    LMCtlEngine& operator=(const LMCtlEngine&) = delete;

    // A plain-named function of the engine; null with `why` set when the library does not load
    // or has no such function.
    void* function(const std::string& symbol, std::string& why);

private:
    void* handle_ = nullptr;
};
