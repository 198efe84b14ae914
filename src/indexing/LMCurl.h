#pragma once
// The engine's HTTP client: a thin layer over one libcurl easy handle. Every exchange with the
// index engine and with the geolocation service goes through it.
//
// An object serves one request: construct, initialize(), createForm(), postSimple() (or the
// setWriteFunction()/setWriteData() pair for a plain get), submitForm(), readHttpResponse(),
// destroy. Objects are never shared between threads; different objects may be used on different
// threads at once. The process-wide libcurl initialisation is done exactly once, whichever thread
// gets there first; libcurl's global clean-up is never called.
//
// Ownership: the object owns its easy handle and its header list and frees both when destroyed.
// A body given to postSimple() is not copied and must stay alive and unchanged until
// submitForm() returns.
//
// Beside the platform's gateway (LIBCURL::KqInternetGateway), the other client of the same index
// engine:
// - Reply size is the gateway's: a reply above kMaxReplyBytes ends the request as a failure. The
//   whole request may take kTimeoutSeconds, as with the gateway. Connecting may take as long
//   (the gateway gives up connecting after 30 s): this client's connect time-out has always been
//   the request's. The probe (isServerUp) is bound by the same time-outs, so that a peer that
//   accepts and never answers cannot hold it for good.
// - Which HTTP status counts as done is the caller's to judge, as with the gateway: every answer
//   with a body is handed back, 4xx and 5xx included, with its status in httpStatus(); only a
//   2xx means the engine did what was asked. Unlike the gateway, a 5xx is not an error of the
//   request itself: the engine's error page is the text these callers log and pass on.
// - A request body is capped at 21 MiB, not the gateway's 64 MiB: bodies sent here are batches
//   and queries this engine builds itself, kept far smaller by its own batch sizes, whereas the
//   gateway posts batches other hosts sent in one session frame (as large as 64 MiB).
#include <cstddef>
#include <cstdint>
#include <string>

#include <curl/curl.h>

#include "LMExport.h"
#include "platform/gateway/KqInternetGateway.h"
#include "platform/log/EvLMDebug.h"

namespace LogMonitoring {

// libcurl's write callback: appends the chunk, up to its first zero byte, to the response of the
// LMCurl given as `client`. Returns the chunk length, or 0 (which ends the transfer) for an empty
// chunk, a missing client or data, a reply growing past LMCurl::kMaxReplyBytes (the response is
// then emptied) or when memory runs out.
LM_EXPORT size_t LMWriteCallback(char* data, size_t size, size_t count, void* client);

class LM_EXPORT LMCurl {
public:
    // A request body must hold at least one and at most this many bytes (21 MiB).
    static constexpr size_t kMaxBodyLength = 21 * 1048576;
    // The content-type line must fit this buffer, terminating zero included.
    static constexpr size_t kContentTypeBufferSize = 255;
    // The whole request, and its connect, in seconds.
    static constexpr long kTimeoutSeconds = LIBCURL::KqInternetGateway::kDefaultTransferTimeoutSeconds;
    static constexpr long kConnectTimeoutSeconds = kTimeoutSeconds;
    // The largest reply body kept.
    static constexpr size_t kMaxReplyBytes = LIBCURL::KqInternetGateway::kDefaultMaxReplyBytes;

    LMCurl();
    ~LMCurl();
    LMCurl(const LMCurl&) = delete;
    LMCurl& operator=(const LMCurl&) = delete;

    // Each returns true on success; every failure is logged.
    bool initialize();
    // Sets the header list (the possibly empty content-type line first, then "Cookie2: " + cookie
    // when a cookie is given) and the URL.
    bool createForm(const char* url, std::string contentTypeLine, std::string cookie);
    bool initHttpHeaders(const char* line);
    bool setWebSeverUrl(const char* url);
    // Post (or, with useGet, get) with the time-outs above; collectResponse routes the reply
    // body into this object.
    bool postSimple(std::string& body, bool collectResponse, bool useGet);
    bool submitForm();
    // The reply body collected so far and its length.
    const std::string& readHttpResponse(uint64_t& length);
    // The HTTP status of the last submitForm() that got an answer; 0 otherwise.
    long httpStatus() const { return httpStatus_; }
    // The geolocation calls do not verify the peer's certificate.
    bool setSSLVerifyPeer();
    bool setWriteFunction();
    bool setWriteData();
    void setUseContentType(bool value) { useContentType = value; }
    void freeHttpHeaders();
    // Whether a plain request to the URL completes within the time-outs, on a handle of its own.
    bool isServerUp(std::string url);

private:
    // Process-wide: libcurl's global initialisation has been done. Only read and written under
    // the initialisation mutex, so concurrent first requests cannot both initialise.
    static bool m_gbInit;

    friend size_t LMWriteCallback(char* data, size_t size, size_t count, void* client);
    // The process-wide initialisation, race-free; false (and logged) when libcurl refuses.
    bool globalInit();

    curl_slist* headers = nullptr;
    CURL* handle = nullptr;
    uint32_t postedLength = 0;
    bool initialised = false;
    bool useContentType = false;
    EvLMDebug debugLog;
    std::string response;
    long httpStatus_ = 0;
};

}
