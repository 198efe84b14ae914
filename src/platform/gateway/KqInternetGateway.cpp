/*
 * Posts HTTP requests through one libcurl easy handle that the object keeps for its whole life, so
 * the connection to a server is reused from one post to the next. initialize() sets up libcurl and
 * creates the handle, and the setters only record settings. connect() checks that the server is
 * reachable with a separate short-lived handle. doPostOperation() resets the kept handle, applies
 * every recorded setting again, runs the transfer into a size-capped sink, and turns libcurl and
 * HTTP outcomes into Result codes. Every path ends in fail() or ok(), so getLastError() always
 * describes the latest call that set it.
 */
#include "platform/gateway/KqInternetGateway.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "platform/gateway/KqCurlGlobal.h"

namespace LIBCURL {

namespace {

// libcurl's progress callback: a non-zero answer abandons the transfer.
int cancelWhenAsked(void* check, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // The pointer is the address of cancelled_. The callback is installed only when cancelled_
    // holds a target, so this call always has one to invoke.
    const auto& cancelled = *static_cast<const std::function<bool()>*>(check);
    return cancelled() ? 1 : 0;
}

// Searching backwards from position 0 only tests a match that starts at index 0, so the rest of
// the string is not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool hasScheme(const std::string& url) { return startsWith(url, "http://") || startsWith(url, "https://"); }

// The set is built with an explicit length of 3 so that it includes the NUL byte; a plain literal
// would end at the NUL and look only for CR and LF.
bool holdsLineBreak(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The empty name is refused first because std::all_of is true on an empty range.
bool validHeaderName(const std::string& name) {
    if (name.empty()) return false;
    // Each char is taken as unsigned char because passing a negative char to std::isalnum is
    // undefined. Only letters, digits, '-', '_' and '.' pass, so a colon or a space in a name is
    // refused.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct SlistDeleter {
    // Lets a unique_ptr free the whole header list, whichever way doPostOperation returns.
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

// Where a reply body goes while a post runs; refuses to grow past the limit.
struct KqInternetGateway::Sink {
    // The caller's response string, which the reply is appended to.
    std::string* out;
    size_t limit;
    // Lets doPostOperation tell a cap hit from a network failure, since both end the transfer with
    // an error.
    bool overflow = false;
};

// Example with the default 16 MiB cap: if out already holds 16 MiB minus 10 bytes and a 100-byte
// chunk arrives, nothing is appended, overflow is set, and the 0 returned makes libcurl stop with
// CURLE_WRITE_ERROR.
size_t KqInternetGateway::collect(char* data, size_t size, size_t count, void* sinkPtr) {
    auto* sink = static_cast<Sink*>(sinkPtr);
    const size_t n = size * count;
    if (sink->out->size() + n > sink->limit) {
        sink->overflow = true;
        return 0; // ends the transfer with a write error
    }
    sink->out->append(data, n);
    return n;
}

KqInternetGateway::~KqInternetGateway() {
    // handle_ is set only by a successful initialize(), so an object that was never initialised
    // frees nothing here.
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

// Records the reason and hands back the code, so a caller can write "return fail(...)".
int KqInternetGateway::fail(int code, std::string why) {
    lastError_ = std::move(why);
    return code;
}

int KqInternetGateway::ok() {
    lastError_.clear();
    return kOk;
}

// Only protocol types 3 and 2 with job type 0 are accepted. A second call on an initialised object
// keeps the existing handle and its cached connection and returns 0.
int KqInternetGateway::initialize(int protocolType, int jobType) {
    if (protocolType != kProtocolHttpLibcurl && protocolType != kProtocolWebService)
        return fail(kUnsupported, "protocol type " + std::to_string(protocolType) + " is not offered");
    if (jobType != kJobTypeDefault) return fail(kUnsupported, "job type " + std::to_string(jobType) + " is not offered");
    if (handle_ != nullptr) return ok();
    // A non-zero result is read as a CURLcode so that libcurl can name it in the message.
    if (int rc = ensureCurlGlobalInit(); rc != 0)
        return fail(kCurlFailed, std::string("libcurl global initialisation failed: ") +
                                     curl_easy_strerror(static_cast<CURLcode>(rc)));
    handle_ = curl_easy_init();
    if (handle_ == nullptr) return fail(kCurlFailed, "libcurl could not create a handle");
    return ok();
}

// Only records the flag. It decides the scheme that setURL gives a URL without one, so it must
// come before setURL. It also decides the protocols that connect and every post allow.
int KqInternetGateway::setSecured(bool secured) {
    if (handle_ == nullptr) return fail(kNotInitialized, "the gateway is not initialised");
    secured_ = secured;
    return ok();
}

int KqInternetGateway::setURL(const std::string& url) {
    if (url.empty() || holdsLineBreak(url)) return fail(kBadArgument, "the base URL is empty or malformed");
    std::string u = hasScheme(url) ? url : (secured_ ? "https://" : "http://") + url;
    while (u.size() > 1 && u.back() == '/' && !u.ends_with("://")) u.pop_back();
    baseUrl_ = std::move(u);
    return ok();
}

int KqInternetGateway::setURLUserName(const std::string& name) {
    if (handle_ == nullptr) return fail(kNotInitialized, "the gateway is not initialised");
    // HTTP basic authentication joins user and password with ':', so a colon in the name would
    // move part of it into the password.
    if (name.find(':') != std::string::npos || holdsLineBreak(name))
        return fail(kBadArgument, "the URL user name holds ':' or a line break");
    urlUserName_ = name;
    return ok();
}

int KqInternetGateway::DisableProxy() {
    // Applied at each transfer as an empty CURLOPT_PROXY, which makes libcurl ignore proxy
    // settings from the environment too.
    noProxy_ = true;
    return ok();
}

void KqInternetGateway::setTimeouts(long connectSeconds, long transferSeconds) {
    // Each value is at least 1 second, so a wait is always bounded: for libcurl a total time-out
    // of 0 means none. Example: setTimeouts(0, -5) stores 1 and 1.
    connectTimeout_ = std::max(1L, connectSeconds);
    transferTimeout_ = std::max(1L, transferSeconds);
}

// Does not need initialize(). A header that is replaced keeps its position and its first spelling:
// after "Content-Type" and then "content-type", the line is still sent as "Content-Type" with the
// new value.
int KqInternetGateway::addHeader(const std::string& name, const std::string& value) {
    if (!validHeaderName(name)) return fail(kBadArgument, "invalid header name [" + name + "]");
    if (holdsLineBreak(value)) return fail(kBadArgument, "the value of header " + name + " holds a line break");
    for (auto& h : headers_) {
        if (equalsIgnoreCase(h.first, name)) {
            h.second = value;
            return ok();
        }
    }
    headers_.emplace_back(name, value);
    return ok();
}

void KqInternetGateway::clearHeaders() { headers_.clear(); }

std::string KqInternetGateway::resolve(const std::string& pathOrUrl) const {
    if (hasScheme(pathOrUrl)) return pathOrUrl;
    if (pathOrUrl.empty()) return baseUrl_;
    return pathOrUrl.front() == '/' ? baseUrl_ + pathOrUrl : baseUrl_ + "/" + pathOrUrl;
}

int KqInternetGateway::connect() {
    if (handle_ == nullptr) return fail(kNotInitialized, "the gateway is not initialised");
    if (baseUrl_.empty()) return fail(kBadArgument, "no base URL is set");
    // A handle of its own: a connect-only transfer leaves its connection unusable for posts, and
    // the posting handle should keep the connection of its own first post.
    std::unique_ptr<CURL, void (*)(CURL*)> probe(curl_easy_init(), curl_easy_cleanup);
    if (!probe) return fail(kCurlFailed, "libcurl could not create a handle");
    curl_easy_setopt(probe.get(), CURLOPT_URL, baseUrl_.c_str());
    // A connect-only transfer sets up the connection, including the TLS handshake for https, and
    // stops without sending a request. The probe handle and its connection are freed when connect
    // returns.
    curl_easy_setopt(probe.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(probe.get(), CURLOPT_CONNECTTIMEOUT, connectTimeout_);
    curl_easy_setopt(probe.get(), CURLOPT_NOSIGNAL, 1L);
    // When secured, an http base URL is refused by libcurl itself, and connect reports that as
    // kConnectFailed.
    curl_easy_setopt(probe.get(), CURLOPT_PROTOCOLS_STR, secured_ ? "https" : "http,https");
    if (noProxy_) curl_easy_setopt(probe.get(), CURLOPT_PROXY, "");
    const CURLcode rc = curl_easy_perform(probe.get());
    if (rc != CURLE_OK)
        return fail(kConnectFailed, "cannot connect to " + baseUrl_ + ": " + curl_easy_strerror(rc));
    return ok();
}

int KqInternetGateway::doPostOperation(const std::string& pathOrUrl, const std::string& body, std::string& response) {
    // Cleared first, so every failure before the transfer leaves an empty reply and status 0.
    response.clear();
    lastStatus_ = 0;
    if (handle_ == nullptr) return fail(kNotInitialized, "the gateway is not initialised");
    // A whole URL works even when no base URL was ever set.
    if (!hasScheme(pathOrUrl) && baseUrl_.empty()) return fail(kBadArgument, "no base URL is set");
    if (holdsLineBreak(pathOrUrl)) return fail(kBadArgument, "the URL holds a line break");
    if (body.size() > kMaxBodyBytes) return fail(kBadArgument, "the body is above the size limit");
    const std::string url = resolve(pathOrUrl);

    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : headers_) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append copies the line and returns the list head, which after the first
        // append is the pointer the unique_ptr already holds. Releasing before reset keeps reset
        // from freeing the list it is about to hold again. On a NULL return the old list stays
        // owned and is freed.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return fail(kCurlFailed, "cannot build the header list");
        (void)list.release();
        list.reset(grown);
    }
    // Without this libcurl would wait for a "100 Continue" before sending a large body.
    curl_slist* grown = curl_slist_append(list.get(), "Expect:");
    if (grown == nullptr) return fail(kCurlFailed, "cannot build the header list");
    (void)list.release();
    list.reset(grown);

    // The sink lives on this stack frame; libcurl only writes into it during curl_easy_perform
    // below.
    Sink sink{&response, maxReplyBytes_};
    CURL* h = handle_;
    // The handle keeps its connection cache between posts; the options are set afresh each time
    // so that nothing of a previous post leaks into this one.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets the body hold NUL bytes and lets an empty body post zero bytes.
    // libcurl does not copy POSTFIELDS, so body must stay alive through the perform, which it does
    // as a parameter of this call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &KqInternetGateway::collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Because of curl_easy_reset, a post without a cancel check runs with progress callbacks off.
    if (cancelled_) {
        // A true answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which is
        // reported below as kTransferFailed.
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &cancelWhenAsked);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancelled_);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeout_);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, transferTimeout_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A 3xx reply is not followed; it comes back as a status with result 0.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, secured_ ? "https" : "http,https");
    // Certificate and host name checks are set on every post, so they also apply to an https URL
    // while not secured.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (noProxy_) curl_easy_setopt(h, CURLOPT_PROXY, "");
    // An empty name sends no Authorization header at all.
    if (!urlUserName_.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, urlUserName_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, "");
    }
    const CURLcode rc = curl_easy_perform(h);
    // The header list dies with this call; the handle must not point at it afterwards.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    // Checked before rc because a cap hit also shows up as CURLE_WRITE_ERROR. Testing it first
    // reports kReplyTooLarge rather than a plain transfer failure.
    if (sink.overflow) {
        response.clear();
        return fail(kReplyTooLarge, "the reply of " + url + " is above " + std::to_string(maxReplyBytes_) + " bytes");
    }
    if (rc != CURLE_OK) {
        response.clear();
        // Only an unresolved host or a refused connection counts as kConnectFailed. Every other
        // code, a time-out included, gives kTransferFailed.
        const int code = (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) ? kConnectFailed
                                                                                            : kTransferFailed;
        return fail(code, "post to " + url + " failed: " + curl_easy_strerror(rc));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &lastStatus_);
    // Any status below 500, a 4xx included, returns 0 with the reply in response; a 5xx keeps its
    // body but returns kServerError.
    if (lastStatus_ >= 500)
        return fail(kServerError, "post to " + url + " answered HTTP status " + std::to_string(lastStatus_));
    return ok();
}

} // namespace LIBCURL
