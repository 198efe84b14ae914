/*
 * Indexes one archived file as compliance records for the host's documentMatcherMIFID call.
 * matchDocument parses the arguments and takes the application's policy from the registry copy or
 * from the management server. It refuses a policy that lacks a required field. indexFile then
 * configures an LMCIHelper from that policy, opens the file as a text log with the policy's
 * templates, turns each row into one record and sends the batch. Results are the kMIFID codes or a
 * result passed up from the record builder, and decodeBase64MIFID is a separate helper for the
 * host.
 */
#include "dispatch/compliance/documentMatcherMIFID.h"

#include <cstring>
#include <exception>
#include <list>
#include <memory>

#include "dispatch/compliance/MIFIDOptions.h"
#include "documents/FilteredMessageInfo.h"
#include "documents/LMDocument.h"
#include "documents/LMDocumentFactory.h"
#include "documents/LMDocumentRow.h"
#include "indexing/LMCIHelper.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/FXString.h"
#include "platform/messages/catalogue/ServiceMessages.h"
#include "platform/messages/catalogue/TemplateMessages.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "values/LMPolicyProperties.h"

namespace LogMonitoring {
namespace {

constexpr const char* kOp = "documentMatcherMIFID";
// Registry section holding each application's cached policy answer and its refresh flag.
constexpr const char* kSection = "Ostvane";
// A primary template whose separatorFlags equal this value makes the file read as CSV.
constexpr int kCsvSeparator = 8;
constexpr size_t kMaxKeptText = 999; // what the bounded copy of decodeBase64MIFID allows

// A function-local static, built once on first use and shared by every call in the process.
const EvLMDebug& log() {
    static const EvLMDebug l;
    return l;
}

// Asks the management server for the application's policy and keeps the answer in the registry.
int fetchPolicy(KQPlatformInfo& registry, int32_t applicationId, const std::string& valueName,
                const std::string& updateName, std::string& answer) {
    GetMIFIDPolicyProp ask;
    ask.set_applicationId(applicationId);
    std::string text;
    // The same string is sent and, after the call, read as the server's answer.
    ask.serialize(text);
    log().DebugLvl(kOp, 6, "Input REquest is [%s]", text.c_str());
    if (LogMonitor().getSynchedMPDetailsForContinuous(kLMPolicyEntityType, GetMIFIDPolicyProp::tagID(), text) != 0) {
        log().Error(kOp, "failed to get monitoring policy details");
        return kMIFIDPolicyUnavailable;
    }
    log().DebugLvl(kOp, 6, "Output Response is [%s]", text.c_str());
    answer = text;
    // A failed registry write still returns 0 with the fetched answer; only the caching is lost.
    if (!registry.setString(kSection, valueName, answer)) {
        log().Error(kOp, "Failed to update [%s] to [%s]. ", valueName.c_str(), answer.c_str());
        return 0;
    }
    // Clearing the flag lets later calls use the cached copy; while it stays 1, every call goes to
    // the server again.
    if (!registry.setNumber(kSection, updateName, 0))
        log().Error(kOp, "Failed to set [%s] to 0, So next execution will still make DB call", updateName.c_str());
    return 0;
}

// The application's policy answer: the registry's copy unless it is missing or a refresh is asked.
int policyAnswer(const MIFIDArguments& args, int32_t applicationId, std::string& answer) {
    KQPlatformInfo registry;
    registry.setFocus(KQPI_Focus::getFocus());
    // Built from the text as given, e.g. "MIFID_Property_APPID_007" for literal.apid=007.
    const std::string valueName = "MIFID_Property_APPID_" + args.applicationIdText;
    const std::string updateName = "Update_MIFID_Property_APPID_" + args.applicationIdText;
    const bool cached = registry.getString(kSection, valueName, answer) != 0;
    long long refresh = 0;
    // Only a value of exactly 1 asks for a refresh; a 2 or a missing number leaves the cached copy
    // in use.
    const bool refreshAsked = registry.getNumber(kSection, updateName, refresh) && refresh == 1;
    if (cached && !refreshAsked) return 0;
    return fetchPolicy(registry, applicationId, valueName, updateName, answer);
}

// The first missing required field's message, or null when all are there.
const char* missingField(const MIFIDPolicyPropResp& resp) {
    const MonitoringPolicy* mp = resp.monitoringPolicy();
    // Checks run in this order and the first gap is reported; each message carries a %s that
    // matchDocument fills with the answer text.
    if (!mp || !mp->has_monitoringPolicyId()) return "policy Id  is not set in output response [%s]";
    // An empty list names no primary template, which is the same as none.
    if (!mp->has_templates() || mp->templates_size() == 0) return "LMTemplatesXml is not set in output response [%s]";
    const LMTemplate& first = mp->templates(0);
    if (!first.templateEntity()) return "LMTemplateEntitySet is not set in output response [%s]";
    if (!first.templateEntity()->has_templateId()) return "templateId is not set in output response [%s]";
    if (!first.has_templateXml()) return "TemplateXML is not set in output response [%s]";
    if (!resp.has_cloudId()) return "CloudId is not set in output response [%s]";
    if (!mp->has_subClientId()) return "Archive subclient is not set in output response [%s]";
    if (!mp->has_dumpLocation()) return "Archive stub location is not set in output response [%s]";
    if (!mp->has_reIndexIntervals()) return "requestedTimeRangeSet is not set in output response [%s]";
    return nullptr;
}

void setUpIndexer(LMCIHelper& indexer, const MIFIDPolicyPropResp& resp) {
    const MonitoringPolicy& mp = *resp.monitoringPolicy();
    const LMDataAgeingInfo* ageing = mp.dataAgeing();
    // No ageing info, or ageing info without a day count, gives 0 days.
    const int ageingDays = ageing && ageing->has_ageDataAfterDays() ? static_cast<int>(ageing->ageDataAfterDays()) : 0;
    const KqEntities::ClientEntity* client = resp.client();
    // The client id goes through int32_t first, so its sign carries into the 64-bit value; no
    // database interface is given.
    indexer.initialize(client ? static_cast<uint64_t>(static_cast<int32_t>(client->clientId())) : 0,
                       client ? client->clientName() : std::string(), static_cast<uint64_t>(mp.monitoringPolicyId()),
                       static_cast<int32_t>(resp.cloudId()), static_cast<LMDBInterface*>(nullptr));
    indexer.setdataAgeingTimerInterval(ageingDays);
    indexer.setDumpLocation(mp.dumpLocation());
    indexer.setSubClientId(static_cast<uint64_t>(mp.subClientId()));
    std::list<TMMsg::LMRequestedReIndexTimeInterval> intervals;
    for (size_t i = 0; i < mp.reIndexIntervals_size(); ++i) intervals.push_back(mp.reIndexIntervals(i));
    indexer.setReIndexIntervals(std::move(intervals));
    // A policy without a factor is indexed with factor 1.
    indexer.setFactor(mp.has_factor() ? static_cast<int>(mp.factor()) : 1);
}

// The templates records are read through and the names they are indexed under.
struct Templates {
    TemplateXML primary, secondary;
    int32_t secondaryId = 0;
    bool hasSecondary = false;
    // The primary template's id unless a secondary template comes with its own entity, whose id
    // and name then take its place.
    int32_t recordTemplateId = 0;
    std::string templateName;
    bool csv = false;
};

void readTemplates(const MonitoringPolicy& mp, Templates& t) {
    const LMTemplate& first = mp.templates(0);
    const std::string primaryText = FXString::ToString(first.templateXml());
    t.recordTemplateId = static_cast<int32_t>(first.templateEntity()->templateId());
    t.templateName = first.templateEntity()->templateName();
    std::string secondaryText;
    // The second template counts only when it has XML; without an entity it is still used, but
    // secondaryId stays 0 and the primary's id and name remain.
    if (mp.templates_size() >= 2 && mp.templates(1).has_templateXml()) {
        const LMTemplate& second = mp.templates(1);
        secondaryText = second.templateXml();
        t.hasSecondary = true;
        if (const KqEntities::TemplateEntity* e = second.templateEntity()) {
            t.secondaryId = static_cast<int32_t>(e->templateId());
            t.recordTemplateId = t.secondaryId;
            t.templateName = e->templateName();
        }
    }
    t.primary.unserialize(primaryText);
    // With no secondary, this reads an empty text.
    t.secondary.unserialize(secondaryText);
    t.csv = t.primary.has_separatorFlags() && t.primary.separatorFlags() == kCsvSeparator;
}

// Reads every record of the file into the indexer's batch; 0, or the result that ended it.
int buildRecords(LMCIHelper& indexer, std::unique_ptr<LMDocument>& doc, const MIFIDArguments& args,
                 const Templates& t, const std::string& policyName) {
    // The builder is given raw pointers while doc and each row keep ownership.
    LMDocument* raw = doc.get();
    for (;;) {
        std::unique_ptr<LMDocumentRow> row(doc->read());
        // A null row is the end of the file.
        if (!row) return 0;
        FilteredMessageInfo info;
        info.monitoringPolicyId = doc->getMonitoringPolicyId();
        info.templateId = t.recordTemplateId;
        info.uniqueFileId = 0;
        info.recordKind = 10;
        info.complianceOptions = args.options;
        info.source = args.options.fileKey;
        info.lines.push_back({static_cast<uint32_t>(row->getLineNumber()), row->toString()});
        info.templateName = t.templateName;
        info.policyName = policyName;
        // The first failing row ends the file; rows added before it stay in the indexer unsent, as
        // indexFile returns without sending.
        if (int r = indexer.handleGenerateCIXML(raw, row.get(), info); r != 0) {
            log().Error(kOp, "Failed to CI this %s with error %d. skipping it ", doc->getDocumentName().c_str(), r);
            return r;
        }
    }
}

int indexFile(const char* filePath, const MIFIDArguments& args, const MIFIDPolicyPropResp& resp) {
    const MonitoringPolicy& mp = *resp.monitoringPolicy();
    LMCIHelper indexer;
    setUpIndexer(indexer, resp);
    Templates t;
    readTemplates(mp, t);
    std::unique_ptr<LMDocument> doc(LMDocumentFactory::getDocumentObject(filePath ? filePath : "", MonitoringTextLog));
    if (!doc) {
        log().Error(kOp, "Failed to monitor this %s with error %d. skipping it ", filePath ? filePath : "", -1);
        return kMIFIDDocumentFailed;
    }
    // The document's offset and line count are reset before it is opened.
    doc->setOffset(0);
    doc->setLineNumber(0);
    doc->setMonitoringPolicyId(static_cast<unsigned int>(mp.monitoringPolicyId()));
    doc->setTemplateXml(&t.primary);
    // An empty secondary template is no secondary template: the builder takes the record's
    // template id from the document whenever it is handed one.
    doc->setSecondaryTemplateXml(t.hasSecondary ? &t.secondary : nullptr);
    doc->setSecondarytemplateId(t.secondaryId);
    doc->setCountLinesOnly(false);
    doc->setIsCSV(t.csv);
    // A file that cannot be opened would otherwise read as empty and report success: the host
    // would take an unindexed file for an indexed one.
    const int opened = doc->openDocument();
    if (opened != 0 || doc->getErrorCode() != 0) {
        // The document's own error code is preferred: an open returning 0 with error code 5 logs
        // 5.
        const int code = doc->getErrorCode() != 0 ? static_cast<int>(doc->getErrorCode()) : opened;
        log().Error(kOp, "Failed to monitor this %s with error %d. skipping it ", doc->getDocumentName().c_str(), code);
        return kMIFIDDocumentFailed;
    }
    if (int r = buildRecords(indexer, doc, args, t, mp.policyName()); r != 0) return r;
    doc->closeDocument();
    doc.reset();
    // The batch is cleared only after a send that returns 0.
    if (indexer.sendDatatoCI(false, false) == 0) indexer.clearDocList();
    return 0;
}

int matchDocument(char* filePath, char** arguments, int count) {
    MIFIDArguments args;
    if (parseMIFIDArguments(arguments, count, args) != 0) return kMIFIDBadArguments;
    // Without a literal.apid argument the text is the default "0", so application id 0 is looked
    // up.
    const int32_t applicationId = mifidNumber(args.applicationIdText);
    if (args.applicationIdTooLong) {
        log().Error(kOp, "Invalid appId passed [%s...]: more than %zu characters", args.applicationIdText.c_str(),
                    kMIFIDMaxApplicationIdText);
        return kMIFIDPolicyUnavailable;
    }
    // E.g. literal.apid=-5 reads as -5 and is refused here.
    if (applicationId < 0) {
        log().Error(kOp, "Invalid appId passed [%d]", applicationId);
        return kMIFIDPolicyUnavailable;
    }
    std::string answer;
    if (int r = policyAnswer(args, applicationId, answer); r != 0) return r;
    MIFIDPolicyPropResp resp;
    resp.unserialize(answer);
    if (const char* missing = missingField(resp)) {
        log().Error(kOp, missing, answer.c_str());
        return kMIFIDPolicyUnavailable;
    }
    return indexFile(filePath, args, resp);
}

} // namespace

// Keeps the odd-index byte of each decoded pair and returns the decoded byte count, not the kept
// count. For example, 6 decoded bytes put 3 characters and a terminator into out and return 6, and
// an odd trailing byte is dropped.
int decodeBase64MIFID(char* in, char* out) {
    // Null input or output returns 0 and writes nothing.
    if (!in || !out) return 0;
    const std::string decoded = decodeBase64Text(in);
    const auto n = static_cast<int>(decoded.size());
    // Only the second byte of each pair is kept; refuse a text the bounded copy could not take
    // rather than write past what a caller sized for it.
    const size_t kept = static_cast<size_t>(n) / 2;
    // With this limit out is written to at most 1000 bytes, terminator included; 2000 or more
    // decoded bytes return -1 with out emptied.
    if (kept > kMaxKeptText) {
        out[0] = '\0';
        return -1;
    }
    for (size_t i = 0; i < kept; ++i) out[i] = decoded[2 * i + 1];
    out[kept] = '\0';
    return n;
}

} // namespace LogMonitoring

// A std::exception thrown anywhere in matchDocument is logged and answered as
// kMIFIDDocumentFailed.
extern "C" int documentMatcherMIFID(char* filePath, char** arguments, int count) {
    try {
        return LogMonitoring::matchDocument(filePath, arguments, count);
    } catch (const std::exception& e) {
        // Nothing may cross into the host.
        EvLMDebug().Error("documentMatcherMIFID", "failed: %s", e.what());
        return kMIFIDDocumentFailed;
    }
}
