#pragma once
// POST or GET /solr/<core>/update and /solr/<core>/LMUpdateHandler: an XML body and/or
// stream.body parameters, and the commit, softCommit and optimize switches. /solr/update without
// a core applies its deletes, commits and optimisations to every core.
#include <httplib.h>

#include <semaphore>

#include "CoreRegistry.h"
#include "HttpSupport.h"
#include "IdleTrimmer.h"
#include "UpdateRequest.h"

namespace lmindexd {

class UpdateHandler {
public:
    // Update requests parsed and applied at a time; others wait their turn.
    static constexpr int kParallelUpdates = 2;

    explicit UpdateHandler(CoreRegistry& cores) : cores_(cores) {}
    // `core` empty: every core.
    void handle(const httplib::Request& req, httplib::Response& res, const std::string& core);

private:
    bool collectCommands(const httplib::Request& req, std::vector<UpdateCommand>& out, std::string& error) const;
    int applyTo(IndexCore& core, std::vector<UpdateCommand>& commands, bool optimize, std::string& error);

    CoreRegistry& cores_;
    // A parsed batch takes several times its body's size; parsing every batch in flight at once
    // (they then wait for their core's lock) multiplied that by the number of clients.
    std::counting_semaphore<kParallelUpdates> parsing_{kParallelUpdates};
    // Last member: its thread stops before the rest goes.
    IdleTrimmer trimmer_;
};

}
