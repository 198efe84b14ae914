#pragma once
// One HTTP request to a server of a test on 127.0.0.1, with its status and body. Used where a test
// must see error answers too (httpGetLoopback of the integration tests gives bodies only).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "platform/gateway/KqCurlGlobal.h"

namespace lmtest {

struct HttpReply {
    long status = 0;  // 0: no answer at all
    std::string body;
};

inline size_t appendReplyBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// URL-encodes and joins name=value pairs; repeated names stay repeated (fq).
inline std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        char* n = curl_easy_escape(nullptr, name.c_str(), static_cast<int>(name.size()));
        char* v = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
        if (n && v) out += (out.empty() ? "" : "&") + std::string(n) + "=" + v;
        curl_free(n);
        curl_free(v);
    }
    return out;
}

// `url` must start with http://127.0.0.1: anything else is refused unasked. A non-empty body is
// posted with `contentType`; GET sends none.
inline HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body = {},
                             const std::string& contentType = "text/xml; charset=UTF-8", long timeoutSeconds = 60) {
    HttpReply r;
    if (url.rfind("http://127.0.0.1:", 0) != 0 || LIBCURL::ensureCurlGlobalInit() != 0) return r;
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return r;
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &appendReplyBody);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &r.body);
    if (method == "POST") {
        curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
    }
    if (curl_easy_perform(h.get()) == CURLE_OK) curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(headers);
    return r;
}

}  // namespace lmtest
