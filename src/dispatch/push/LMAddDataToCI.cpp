#include "dispatch/push/LMAddDataToCI.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "documents/FilteredMessageInfo.h"
#include "documents/LMDocumentRow.h"
#include "documents/LMTextVectorDocument.h"
#include "indexing/LMCIHelper.h"
#include "platform/messages/catalogue/ServiceMessages.h"
#include "platform/messages/catalogue/TemplateMessages.h"
#include "platform/mgmt/KQClient.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "values/LMPolicyProperties.h"

namespace LogMonitoring {
namespace {

constexpr int kMonthFactor = 3;

// An outcome that ends the call: the response's code and message.
struct Failure {
    int64_t code = 0;
    std::string message;
};

// What the management server knows of the policy, and the templates it reads through.
struct PolicyDetails {
    uint64_t policyId = 0;
    int32_t templateId = 0;
    std::string templateName;
    TemplateXML primary;
    int32_t secondaryId = 0;
    TemplateXML secondary;
    bool hasSecondary = false;
};

uint64_t processorCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

bool present(const std::string& text) { return !text.empty(); }

// Step by step checks of the request, in the order their codes are fixed.
bool checkRequest(const LMUploadLinesForPolicyRequest& req, bool haveBase64, Failure& f) {
    if (!present(req.fileName())) f = {2, "file name is not provided"};
    else if (!present(req.clientName())) f = {3, "client name is not provided"};
    else if (!present(req.policyName())) f = {4, "monitoring policy name is not provided"};
    else if (!req.has_lineBytes() && !req.has_lines() && !haveBase64) f = {4, "No input lines provided"};
    else return true;
    return false;
}

bool lookUpPolicyId(const std::string& policyName, uint64_t& policyId, Failure& f) {
    getPolicyIdFromName ask;
    ask.set_policyName(policyName);
    ask.set_monitoringPolicyId(0);
    std::string text;
    getPolicyIdFromName answer;
    if (ask.serialize(text) != 0 || LogMonitor().getIdFromName(text) != 0 || answer.unserialize(text) != 0) {
        f = {1, "Failed to get policyid"};
        return false;
    }
    policyId = static_cast<uint64_t>(answer.monitoringPolicyId());
    return true;
}

bool lookUpTemplates(PolicyDetails& p, Failure& f) {
    GetListOfTemplatesReq ask;
    ask.set_monitoringPolicyId(static_cast<int64_t>(p.policyId));
    std::string text;
    if (ask.serialize(text) != 0 ||
        LogMonitor().getListOfTemplates(kLMPolicyEntityType, GetListOfTemplatesReq::tagID(), text) != 0) {
        f = {1, "Failed to get template XML"};
        return false;
    }
    GetListOfTemplatesResp answer;
    if (answer.unserialize(text) != 0) {
        f = {2, "Failed to unserialize template XML response"};
        return false;
    }
    // A policy without templates has no primary XML: the empty text below does not unserialise.
    const LMTemplate* first = answer.templates_size() > 0 ? &answer.templates(0) : nullptr;
    if (first && first->templateEntity()) {
        p.templateId = static_cast<int32_t>(first->templateEntity()->templateId());
        p.templateName = first->templateEntity()->templateName();
    }
    if (p.primary.unserialize(first ? first->templateXml() : std::string()) != 0) {
        f = {3, "Failed to unserialize template XML"};
        return false;
    }
    if (answer.templates_size() < 2 || !answer.templates(1).has_templateXml()) return true;
    const LMTemplate& second = answer.templates(1);
    if (second.templateEntity()) p.secondaryId = static_cast<int32_t>(second.templateEntity()->templateId());
    if (p.secondary.unserialize(second.templateXml()) != 0) {
        f = {3, "Failed to unserialize secondary template XML"};
        return false;
    }
    p.hasSecondary = true;
    return true;
}

// A policy property as the management server has it; false with the error text when it has not.
bool property(uint64_t policyId, const std::string& name, std::string& value, std::string& error) {
    return LogMonitor().getProperties(kLMPolicyEntityType, policyId, name, value, error, nullptr) == 0;
}

// "%d" of the text, or `fallback` when the text does not start with a number.
int scannedNumber(const std::string& text, int fallback) {
    int v = 0;
    return std::sscanf(text.c_str(), "%d", &v) == 1 ? v : fallback;
}

bool setUpIndexer(LMCIHelper& indexer, const PolicyDetails& p, const std::string& clientName, Failure& f) {
    std::string value, error;
    if (!property(p.policyId, LM_MONITORING_ENABLE_CLOUD_ID, value, error)) {
        f = {4, "Failed to get CI engine, please check policy name"};
        return false;
    }
    const int cloudId = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    KQPlatformInfo platform;
    platform.setFocus(KQPI_Focus::getFocus());
    const std::string machine = platform.getPhysicalMachine();
    uint64_t clientId = 0;
    KQClient(machine, 0, 0).getClientId(clientId);
    if (clientId == 0) clientId = 2;
    if (indexer.initialize(clientId, machine, p.policyId, cloudId, static_cast<LMDBInterface*>(nullptr)) != 0) {
        f = {5, "CI helper init failed"};
        return false;
    }
    // The answer reports what the index engine did with the lines, so the batch is never left
    // to a send pool that would judge the reply after the call has answered.
    indexer.sendSynchronously();
    if (!property(p.policyId, LM_MONITORING_FACTOR, value, error)) {
        f = {6, "getProperties for core factor failed with error" + error};
        return false;
    }
    const int factor = scannedNumber(value, 0);
    indexer.setFactor(factor == 0 ? kMonthFactor : factor);
    indexer.setClientName(clientName);
    if (!property(p.policyId, LM_MONITORING_AGE_CI_AFTER_DAYS, value, error)) {
        f = {7, "getProperties for ageing lm data failed with error" + error};
        return false;
    }
    indexer.setdataAgeingTimerInterval(scannedNumber(value, 0));
    return true;
}

// The lines to index: the Base64 argument, else the request's bytes when there are any, else its
// text.
std::string linesOf(const LMUploadLinesForPolicyRequest& req, const char* base64) {
    if (base64) return decodeBase64Text(base64);
    if (!req.lineBytes().empty()) return req.lineBytes();
    return req.lines();
}

// Builds and queues one document per record; 0, or the builder's result for the record that
// failed (whose batch is then not sent).
int indexRows(LMCIHelper& indexer, LMTextVectorDocument& doc, const PolicyDetails& p, const std::string& policyName) {
    LMDocument* asDocument = &doc;
    for (;;) {
        std::unique_ptr<LMDocumentRow> row(doc.read());
        if (!row) return 0;
        FilteredMessageInfo info;
        info.uniqueFileId = static_cast<int32_t>(doc.getFileId());
        info.monitoringPolicyId = doc.getMonitoringPolicyId();
        info.templateId = p.templateId;
        info.source = doc.getDocumentName();
        info.lines.push_back({static_cast<uint32_t>(row->getLineNumber()), row->toString()});
        info.templateName = p.templateName;
        info.policyName = policyName;
        if (int r = indexer.handleGenerateCIXML(asDocument, row.get(), info); r != 0) return r;
    }
}

// Parses and indexes the lines; the response text.
char* pushLines(const LMUploadLinesForPolicyRequest& req, const char* base64) {
    Failure f;
    if (!checkRequest(req, base64 != nullptr, f)) return handleErrorCase(f.code, f.message, "", 0);
    LMCIHelper indexer;
    indexer.setClientName(req.clientName());
    KQPI_Focus::setFocus(req.has_instanceName() ? req.instanceName() : KQPlatformInfo::kDefaultInstance);
    PolicyDetails p;
    if (!lookUpPolicyId(req.policyName(), p.policyId, f) || !lookUpTemplates(p, f) ||
        !setUpIndexer(indexer, p, req.clientName(), f))
        return handleErrorCase(f.code, f.message, "", 0);

    auto doc = std::make_unique<LMTextVectorDocument>(req.fileName());
    doc->setData(linesOf(req, base64));
    const int64_t firstLine = req.has_firstLineNumber() && req.firstLineNumber() > 0 ? req.firstLineNumber() : 1;
    doc->setLineNumber(1);
    doc->setFileId(pushFileId());
    doc->setMonitoringPolicyId(static_cast<unsigned int>(p.policyId));
    doc->setTemplateXml(&p.primary);
    doc->setSecondarytemplateId(p.secondaryId);
    doc->setSecondaryTemplateXml(p.hasSecondary ? &p.secondary : nullptr);
    indexer.setFlushStatus(false);
    indexer.setUniqueFileId(req.has_fileUniqueId() ? req.fileUniqueId() : static_cast<int64_t>(std::time(nullptr)));

    doc->openDocument();
    // The lines given are numbered from the request's first line. Opened at a later number the
    // document would skip that many of them as already read, so it opens at the first and only
    // its counter moves on.
    doc->setLineNumber(static_cast<unsigned long>(firstLine - 1));
    const int built = indexRows(indexer, *doc, p, req.policyName());
    const auto lines = static_cast<int64_t>(doc->getLineNumber());
    doc.reset();
    if (built != 0) return handleErrorCase(built, "failed to index data", "", lines);
    if (indexer.sendDatatoCI(true, false) == 0) {
        indexer.clearDocList();
        return handleErrorCase(0, "data Indexed successfully", "", lines);
    }
    // A failed send must never read as success, even when the helper kept no code of its own.
    const int64_t code = indexer.lastErrorCode != 0 ? indexer.lastErrorCode : -1;
    std::string message = indexer.getLastErrorText();
    indexer.clearDocList();
    return handleErrorCase(code, message.empty() ? "failed to send data to the index engine" : message, "", lines);
}

} // namespace

uint32_t pushFileId() {
    const uint64_t t = static_cast<uint64_t>(std::time(nullptr)) ^ processorCounter();
    return static_cast<uint32_t>(t >> 32) ^ static_cast<uint32_t>(t);
}

char* handleErrorCase(int64_t code, const std::string& message, const std::string& text, int64_t linesRead) {
    LMUploadLinesForPolicyResponse resp;
    resp.set_errorCode(code);
    resp.set_errorMessage(message);
    resp.set_responseText(text);
    resp.set_linesRead(linesRead);
    std::string xml;
    if (resp.serialize(xml) != 0) xml.clear();
    char* out = new char[xml.size() + 1];
    std::memcpy(out, xml.c_str(), xml.size() + 1);
    return out;
}

} // namespace LogMonitoring

extern "C" char* LMAddDataToCI(const char* requestXml, const char* base64Lines) {
    using namespace LogMonitoring;
    try {
        if (!requestXml) return handleErrorCase(1, "input is null", "", 0);
        LMUploadLinesForPolicyRequest req;
        if (req.unserialize(requestXml) != 0) return handleErrorCase(1, "Failed to unserialize input XML", "", 0);
        return pushLines(req, base64Lines);
    } catch (const std::exception& e) {
        // Nothing may cross into the host; running out of memory on a huge push ends up here.
        try {
            return handleErrorCase(1, std::string("failed to index data: ") + e.what(), "", 0);
        } catch (...) {
            return nullptr;
        }
    }
}
