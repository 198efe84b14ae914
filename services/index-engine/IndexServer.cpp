/*
 * Builds the HTTP front: the constructor wires the shared shard searcher and alert state into the
 * handlers and registers the routes. bind then opens the alert state, takes a port and widens the
 * listen backlog, and run serves until stop. Each route answers GET and POST with the same
 * handler. Unmatched paths, oversize bodies and exceptions thrown by handlers become error replies
 * in the request's format.
 */
#include "IndexServer.h"

#include "platform/log/EvLMDebug.h"

namespace lmindexd {
namespace {

// The fixed body limit replaces whatever the options carried, so the connection's stream enforces
// the same limit that routes sets for declared lengths.
ConnectionLimits withBodyLimit(ConnectionLimits limits) {
    limits.maxBodyBytes = kMaxBodyBytes;
    return limits;
}

}  // namespace

// Initialisation follows declaration order: shards_ starts with port 0 and learns the real port in
// bind, and alert_ keeps a reference to alertState_, which is opened only in bind.
IndexServer::IndexServer(CoreRegistry& cores, std::string bindAddress, const ServerOptions& options)
    : cores_(cores), bindAddress_(std::move(bindAddress)), http_(withBodyLimit(options.connections)),
      shards_(bindAddress_, 0, options.shardsAllow), update_(cores), select_(cores, shards_), admin_(cores),
      alert_(cores, shards_, alertState_) {
    routes();
}

void IndexServer::routes() {
    // Time-outs are the connection's deadlines (GuardedServer); the body limit is checked here
    // for a declared length and by the connection's stream for any other body.
    http_.set_payload_max_length(kMaxBodyBytes);

    // Registers one handler under both methods; the handler is copied into each registration.
    auto both = [this](const std::string& pattern, httplib::Server::Handler h) {
        http_.Get(pattern, h);
        http_.Post(pattern, h);
    };
    both("/solr/admin/cores/?", [this](const httplib::Request& q, httplib::Response& r) { admin_.handle(q, r); });
    both("/solr/api/admin/cores/?", [this](const httplib::Request& q, httplib::Response& r) { admin_.handleList(q, r); });
    // With no core in the path an empty core name goes to the handler.
    both("/solr/(?:update|LMUpdateHandler)/?",
         [this](const httplib::Request& q, httplib::Response& r) { update_.handle(q, r, ""); });
    both("/solr/(.+)/(?:update|LMUpdateHandler)/?", [this](const httplib::Request& q, httplib::Response& r) {
        // The capture of (.+) is checked before it reaches the update handler; an invalid name
        // gets 400 in the request's format.
        const std::string core = q.matches[1];
        if (!CoreRegistry::validName(core)) {
            sendError(r, requestFormat(q), kBadRequest, "Invalid core name '" + core + "'");
            return;
        }
        update_.handle(q, r, core);
    });
    both("/solr/(.+)/select/?",
         [this](const httplib::Request& q, httplib::Response& r) { select_.handle(q, r, q.matches[1]); });
    both("/solr/(.+)/performLMAlertProcessing/?",
         [this](const httplib::Request& q, httplib::Response& r) { alert_.handle(q, r); });

    // Anything else, a body over the limit, or a request the server could not read.
    http_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& q, httplib::Response& r) {
        // Past the body limit the reply becomes 413, whatever status the server library had set.
        if (GuardedServer::bodyLimitHit()) r.status = 413;
        // A reply that already carries a body is left as it is.
        if (!r.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string msg;
        switch (r.status) {
        case 404: msg = "Not Found: " + q.path; break;
        case 413: msg = "request body larger than " + std::to_string(kMaxBodyBytes) + " bytes"; break;
        default: msg = "request refused with HTTP status " + std::to_string(r.status); break;
        }
        sendError(r, requestFormat(q), r.status, msg);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // A std::exception adds its what() text to the message; any other thrown type leaves "internal
    // error". Each case is logged with method and path and answered 500.
    http_.set_exception_handler([](const httplib::Request& q, httplib::Response& r, std::exception_ptr ep) {
        std::string msg = "internal error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            msg += std::string(": ") + e.what();
        } catch (...) {
        }
        EvLMDebug().Error("IndexServer::exception", "%s %s: %s", q.method.c_str(), q.path.c_str(), msg.c_str());
        sendError(r, requestFormat(q), 500, msg);
    });
}

bool IndexServer::bind(int port, std::string& error) {
    // The alert state opens first, so a failure there leaves nothing bound.
    if (!alertState_.open(cores_.dataDir() + "/" + AlertState::kFileName, error)) return false;
    if (port == 0) {
        // bind_to_any_port returns the chosen port, or a value of 0 or less on failure.
        port_ = http_.bind_to_any_port(bindAddress_);
        if (port_ <= 0) {
            error = "cannot bind to " + bindAddress_;
            return false;
        }
    } else {
        if (!http_.bind_to_port(bindAddress_, port)) {
            error = "cannot bind to " + bindAddress_ + ":" + std::to_string(port);
            return false;
        }
        port_ = port;
    }
    // Only now is the port known; the shard searcher was built with 0.
    shards_.setPort(port_);
    if (!http_.widenBacklog()) {
        error = "cannot listen on " + bindAddress_ + ":" + std::to_string(port_);
        return false;
    }
    return true;
}

// Uses the socket set up in bind, so bind must succeed first.
bool IndexServer::run() { return http_.listen_after_bind(); }

void IndexServer::stop() { http_.stop(); }

}
