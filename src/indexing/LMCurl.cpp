/*
 * Wraps one libcurl easy handle that posts text to, or gets from, a web server and collects the
 * reply in the object's response string. A caller runs initialize, then createForm to set the
 * headers and URL, then postSimple to set the method, body, timeouts and optionally the reply
 * sink. Then it calls submitForm and reads the text with readHttpResponse; setWriteFunction and
 * setWriteData set the reply sink on their own. Process-wide libcurl setup is tracked by a static
 * flag under a mutex. isServerUp uses its own short-lived handle and leaves the object's handle
 * alone.
 */
#include "indexing/LMCurl.h"

#include "platform/gateway/KqCurlGlobal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

namespace LogMonitoring {

namespace {

// Guards LMCurl::m_gbInit, which mirrors the platform's once-per-process initialisation.
std::mutex gGlobalInitMutex;

// The probe only asks whether the peer answers; its reply body is dropped rather than written to
// the process's standard output, which is libcurl's default.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// A header text with a line break would let a caller's value start header lines of its own.
bool holdsLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

}

// Shared by all instances, and read and written only under gGlobalInitMutex.
bool LMCurl::m_gbInit = false;

// libcurl calls this once per received chunk, with the object set by CURLOPT_WRITEDATA as client.
// Returning anything but size*count makes libcurl stop the transfer with a write error, so each
// return of 0 here makes submitForm fail. An overflowing size*count is treated as an empty chunk
// and so also aborts.
size_t LMWriteCallback(char* data, size_t size, size_t count, void* client) {
    const char* op = "LMWriteCallback";
    size_t length = 0;
    if (__builtin_mul_overflow(size, count, &length)) length = 0;
    if (length == 0 || client == nullptr || data == nullptr) {
        EvLMDebug().Error(op, "http resp is null ");
        return 0;
    }
    LMCurl* curl = static_cast<LMCurl*>(client);
    // The chunk is taken as zero-terminated text: what follows a zero byte within it is dropped.
    const size_t kept = strnlen(data, length);
    // The limit counts the whole reply gathered so far, since one reply arrives over several
    // calls.
    if (curl->response.size() + kept > LMCurl::kMaxReplyBytes) {
        curl->debugLog.Error(op, "reply above %zu bytes", LMCurl::kMaxReplyBytes);
        curl->response.clear(); // a cut reply must not pass for the whole one
        return 0;
    }
    try {
        curl->response.append(data, kept);
    } catch (const std::exception&) {
        curl->debugLog.Error(op, "out of memory");
        return 0;
    }
    // The full length is returned even when bytes after a zero byte were dropped, so the transfer
    // goes on.
    return length;
}

LMCurl::LMCurl() = default;

// Headers are freed while the handle still exists, so freeHttpHeaders can detach them from it
// before cleanup.
LMCurl::~LMCurl() {
    freeHttpHeaders();
    if (handle != nullptr) curl_easy_cleanup(handle);
}

bool LMCurl::globalInit() {
    std::lock_guard<std::mutex> lock(gGlobalInitMutex);
    if (m_gbInit) return true;
    // The platform does the initialisation once for the whole process: the internet gateway
    // uses libcurl too, and curl_global_init must not run twice at the same time.
    const int rc = LIBCURL::ensureCurlGlobalInit();
    if (rc != 0) {
        debugLog.Error("LMCurl::initialize", "global init failed %d", rc);
        return false;
    }
    m_gbInit = true;
    return true;
}

bool LMCurl::initialize() {
    const char* op = "LMCurl::initialize";
    // A second call on the same object keeps its existing handle and options.
    if (initialised) return true;
    debugLog.DebugLvl(op, 10, "Initializing Curl");
    if (!globalInit()) return false;
    handle = curl_easy_init();
    if (handle == nullptr) {
        debugLog.Error(op, "curl init failed");
        return false;
    }
    postedLength = 0;
    initialised = true;
    return true;
}

// contentTypeLine is used only when useContentType is false; otherwise the content-type entry is
// an empty string. Its length is taken up to the first zero byte and must leave room in the buffer
// for the terminator.
bool LMCurl::createForm(const char* url, std::string contentTypeLine, std::string cookie) {
    const char* op = "LMCurl::createForm";
    if (url == nullptr) {
        debugLog.Error(op, "error, url or ContentType is null. returning");
        return false;
    }
    char line[kContentTypeBufferSize] = {};
    if (!useContentType) {
        const size_t length = std::strlen(contentTypeLine.c_str());
        if (length >= sizeof line) {
            debugLog.Error(op, "content type line of %zu bytes does not fit. returning", length);
            return false;
        }
        std::memcpy(line, contentTypeLine.c_str(), length);
    }
    if (holdsLineBreak(line) || holdsLineBreak(cookie.c_str())) {
        debugLog.Error(op, "header text holds a line break. returning");
        return false;
    }
    // Without a cookie, only the content-type line is appended and installed. With one, the
    // content-type line is appended here, and initHttpHeaders appends the cookie line and installs
    // the whole list, so both go out together.
    if (cookie.empty()) {
        if (!initHttpHeaders(line)) return false;
        return setWebSeverUrl(url);
    }
    // On failure curl_slist_append returns null and leaves the old list intact, which is why the
    // result is checked before it replaces headers.
    curl_slist* grown = curl_slist_append(headers, line);
    if (grown == nullptr) {
        debugLog.Error(op, "curl_slist_append failed");
        return false;
    }
    headers = grown;
    const std::string cookieLine = "Cookie2: " + cookie;
    if (!initHttpHeaders(cookieLine.c_str())) return false;
    return setWebSeverUrl(url);
}

// Each call adds to the list and nothing here removes entries, so repeated createForm calls on one
// object send the earlier header lines again.
bool LMCurl::initHttpHeaders(const char* line) {
    const char* op = "LMCurl::initHttpHeaders";
    curl_slist* grown = line == nullptr ? nullptr : curl_slist_append(headers, line);
    if (grown == nullptr) {
        debugLog.Error(op, "curl_slist_append failed");
        return false;
    }
    headers = grown;
    // libcurl keeps a pointer to the list, not a copy, so the list must stay alive until
    // freeHttpHeaders detaches it.
    const CURLcode rc = curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (rc != CURLE_OK) {
        debugLog.Error(op, "curl_easy_setopt failed, error %d", static_cast<int>(rc));
        return false;
    }
    return true;
}

bool LMCurl::setWebSeverUrl(const char* url) {
    const CURLcode rc = curl_easy_setopt(handle, CURLOPT_URL, url);
    if (rc != CURLE_OK) {
        debugLog.Error("LMCurl::setWebSeverUrl", "curl_easy_setopt failed %d", static_cast<int>(rc));
        return false;
    }
    return true;
}

// For a post, libcurl keeps a pointer to body's bytes instead of copying them, so body must stay
// alive and unchanged until submitForm has run. An empty body, or one above kMaxBodyLength, is
// refused even for a get, which sends no body.
bool LMCurl::postSimple(std::string& body, bool collectResponse, bool useGet) {
    const char* op = "LMCurl::postSimple";
    const size_t length = body.size();
    // The limits are checked on the full length: the narrower count could wrap a huge body back
    // into the valid range.
    postedLength = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
    if (length == 0 || length > kMaxBodyLength) {
        debugLog.Error(op, "invalid off set [%zu]", length);
        return false;
    }
    CURLcode rc;
    if (useGet) {
        (void)curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        rc = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
        if (rc != CURLE_OK) {
            debugLog.Error(op, "curl_easy_setopt CURLOPT_POSTFIELDSIZE failed with error[%d]", static_cast<int>(rc));
            return false;
        }
        rc = curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
        if (rc != CURLE_OK) {
            debugLog.Error(op, "curl_easy_setopt CURLOPT_POSTFIELDS failed  error[%d]", static_cast<int>(rc));
            return false;
        }
        rc = curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (rc != CURLE_OK) {
            debugLog.Error(op, "curl_easy_setopt CURLOPT_POST failed error[%d]", static_cast<int>(rc));
            return false;
        }
    }
    // Timeouts are set on both paths, so a stalled server ends the transfer after kTimeoutSeconds
    // instead of blocking the caller.
    rc = curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
    if (rc != CURLE_OK) {
        debugLog.Error(op, "curl_easy_setopt CURLOPT_TIMEOUT failed error[%d]", static_cast<int>(rc));
        return false;
    }
    rc = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (rc != CURLE_OK) {
        debugLog.Error(op, "curl_easy_setopt CURLOPT_CONNECTTIMEOUT failed error[%d]", static_cast<int>(rc));
        return false;
    }
    // Without collectResponse the reply goes wherever the handle's write options already point,
    // unless setWriteFunction and setWriteData were called first.
    if (collectResponse) {
        rc = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &LMWriteCallback);
        if (rc != CURLE_OK) {
            debugLog.Error(op, "curl_easy_setopt CURLOPT_WRITEFUNCTION failed error[%d]", static_cast<int>(rc));
            return false;
        }
        rc = curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
        if (rc != CURLE_OK) {
            debugLog.Error(op, "curl_easy_setopt CURLOPT_WRITEDATA failed error[%d]", static_cast<int>(rc));
            return false;
        }
    }
    return true;
}

bool LMCurl::submitForm() {
    // The status is reset first, so a failed transfer leaves 0 rather than an earlier code. true
    // means only that the transfer finished; an HTTP error reply still returns true and shows up
    // only in httpStatus_.
    httpStatus_ = 0;
    const CURLcode rc = curl_easy_perform(handle);
    if (rc != CURLE_OK) {
        debugLog.Error("LMCurl::submitForm", "curl_easy_perform failed %d", static_cast<int>(rc));
        return false;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpStatus_);
    return true;
}

// The reply builds up across transfers on the same object: only an oversize reply in
// LMWriteCallback clears response. The reference stays valid while the object lives.
const std::string& LMCurl::readHttpResponse(uint64_t& length) {
    length = response.size();
    return response;
}

bool LMCurl::setSSLVerifyPeer() {
    // Turns off checking the server certificate for this handle's TLS transfers.
    const CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    if (rc != CURLE_OK) {
        debugLog.Error("LMCurl::setSSLVerifyPeer", "curl_easy_setopt CURLOPT_SSL_VERIFYPEER failed with error[%d]",
                       static_cast<int>(rc));
        return false;
    }
    return true;
}

// Sets the same write callback and timeouts that postSimple sets when collectResponse is true.
// setWriteData must also run so that the callback receives this object.
bool LMCurl::setWriteFunction() {
    const char* op = "LMCurl::setWriteFunction";
    CURLcode rc = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &LMWriteCallback);
    if (rc != CURLE_OK) {
        debugLog.Error(op, "curl_easy_setopt CURLOPT_WRITEFUNCTION failed error[%d]", static_cast<int>(rc));
        return false;
    }
    rc = curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
    if (rc != CURLE_OK) {
        debugLog.Error(op, "curl_easy_setopt CURLOPT_TIMEOUT failed with error[%d]", static_cast<int>(rc));
        return false;
    }
    rc = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (rc != CURLE_OK) {
        debugLog.Error(op, "curl_easy_setopt CURLOPT_CONNECTTIMEOUT failed with error[%d]", static_cast<int>(rc));
        return false;
    }
    return true;
}

bool LMCurl::setWriteData() {
    const CURLcode rc = curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (rc != CURLE_OK) {
        debugLog.Error("LMCurl::setWriteData", "curl_easy_setopt CURLOPT_WRITEDATA failed error[%d]",
                       static_cast<int>(rc));
        return false;
    }
    return true;
}

void LMCurl::freeHttpHeaders() {
    if (headers == nullptr) return;
    // The handle must not keep pointing at the freed list.
    if (handle != nullptr) (void)curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
    headers = nullptr;
}

// Any completed transfer counts as up, HTTP error replies included, since no fail-on-error option
// is set. Only connection and transfer failures return false.
bool LMCurl::isServerUp(std::string url) {
    const char* op = "LMCurl::isServerUp";
    if (!globalInit()) return false;
    CURL* probe = curl_easy_init();
    if (probe == nullptr) {
        debugLog.Error(op, "curl init failed");
        return false;
    }
    (void)curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(probe, CURLOPT_WRITEFUNCTION, &discardBody);
    // Without these a peer that accepts and never answers would hold the caller for good.
    (void)curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    (void)curl_easy_setopt(probe, CURLOPT_TIMEOUT, kTimeoutSeconds);
    const CURLcode rc = curl_easy_perform(probe);
    // The probe handle is cleaned up before the result is checked, so it is freed on both paths.
    curl_easy_cleanup(probe);
    if (rc != CURLE_OK) {
        debugLog.Error(op, "Failed to ping %s for %s", url.c_str(), curl_easy_strerror(rc));
        return false;
    }
    return true;
}

}
