// The batch of index documents: the list batch for the plain cores, the day buckets for the
// partitioned cores, and the size rules that hand a full batch to sendDatatoCI (LMCIHelperSend.cpp).
#include <array>
#include <cstring>
#include <ctime>

#include "indexing/LMCIHelper.h"

namespace LogMonitoring {

// ---------------------------------------------------------------- batch contents

bool LMCIHelper::batchIsFull(uint64_t batchBytes, uint64_t docBytes) const {
    if (cloudPolicyId != 0) return batchBytes + docBytes > kLMMaxGlobalBatchBytes;
    return batchBytes + docBytes > kLMMaxBatchBytes || batchFileIds.size() > kLMMaxBatchFiles;
}

// The batch is full: send it and keep it for a retry unless the send worked or too many
// documents are waiting already.
int LMCIHelper::flushFullBatch() {
    int sent = sendDatatoCI(false, false);
    if (sent == 0 || docCount > kLMMaxDocsKeptAfterFailure) clearDocList();
    return sent;
}

int LMCIHelper::addToDocList() { return addDocument(currentDoc, true); }

int LMCIHelper::addToDocList(const std::string& doc) { return addDocument(doc, false); }

// `everyRule`: the file-count and global-monitoring limits apply too, not only the plain size.
int LMCIHelper::addDocument(const std::string& doc, bool everyRule) {
    if (doc.size() > kLMMaxBatchBytes) {
        DebugLvl("LMCIHelper::addToDocList", 0, "doc length %llu is larger than expected size, skipping",
                 static_cast<unsigned long long>(doc.size()));
        return 0;
    }
    int result = 0;
    if (dayBucketMode && !forceListMode) {
        populateDocMap(doc);
    } else {
        bool full = everyRule ? batchIsFull(docList.size(), doc.size()) : docList.size() + doc.size() > kLMMaxBatchBytes;
        if (flushEnabled && full) result = flushFullBatch();
        docList.append(doc);
    }
    ++docCount;
    return result;
}

int LMCIHelper::populateDocMap(const std::string& doc) {
    if (!dayBucketMode) return 0;
    if (currentDayKey == 0) {
        time_t now = time(nullptr);
        struct tm utc {};
        gmtime_r(&now, &utc);
        currentDayKey = createKeyFordocMap(utc);
    }
    if (docMap.find(currentDayKey) == docMap.end()) docMap[currentDayKey].docs = patternHeaderDocs;
    int result = 0;
    if (flushEnabled && batchIsFull(static_cast<uint64_t>(docMapBytes), doc.size())) result = flushFullBatch();
    docListInfo& day = docMap[currentDayKey]; // created empty when the send cleared the map
    day.docs.append(doc);
    ++day.count;
    docMapBytes += static_cast<int64_t>(doc.size());
    return result;
}

void LMCIHelper::clearDocList() {
    docList.clear();
    docMap.clear();
    docCount = 0;
    docMapBytes = 0;
}

// ---------------------------------------------------------------- free helpers

int decodeBase64(const char* text, char* out) {
    static const auto kValues = [] {
        std::array<int8_t, 256> v{};
        v.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        return v;
    }();
    if (!text || !out) return 0;
    size_t length = std::strlen(text);
    int written = 0;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        int values[4];
        int have = 0;
        for (; have < 4 && text[i + have] != '='; ++have) {
            values[have] = kValues[static_cast<unsigned char>(text[i + have])];
            if (values[have] < 0) return written; // not of the alphabet: the text ends here
        }
        if (have >= 2) out[written++] = static_cast<char>((values[0] << 2) | (values[1] >> 4));
        if (have >= 3) out[written++] = static_cast<char>(((values[1] & 0xF) << 4) | (values[2] >> 2));
        if (have == 4) out[written++] = static_cast<char>(((values[2] & 0x3) << 6) | values[3]);
        if (have < 4) break; // "=" ends the text
    }
    return written;
}

std::string decodeBase64Text(const char* text) {
    if (!text) return {};
    std::string out(std::strlen(text) / 4 * 3 + 3, '\0');
    out.resize(static_cast<size_t>(decodeBase64(text, out.data())));
    return out;
}

} // namespace LogMonitoring
