#pragma once
// The index helper: turns the rows of a document into index documents (an XML "<doc>" of named
// fields with a stable content identifier), enriches them with discovered fields and locations,
// batches them, talks HTTP to the index engine and renders records for syslog.
//
// An instance is used by one thread at a time; nothing here takes a lock while building
// documents. The helper owns its batch, its connection and its send pool; the database interface
// it may be given is not owned.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LMExport.h"
#include "documents/FilteredMessageInfo.h"
#include "indexing/LMSendPoolProgress.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/Catalogue.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/KqRequestReply.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/threads/KqCriticalSection.h"
#include "platform/threads/KqThreadPool.h"

class LMDBInterface;

namespace LogMonitoring {

class LMDocument;
class LMDocumentRow;
class LMDocumentColumn;
class ColumnData;
class LMSyslogSender;
struct LMReIndexDay; // dumpstore/LMDumpStore.h

// Result of the operations that this platform does not offer.
constexpr int kLMNotSupported = 0xA0010;
// Result of engine discovery when a request or reply cannot be serialised or parsed, or the reply
// names neither nodes nor an error.
constexpr int kLMDiscoveryBadMessage = 0xB0002;

// The data type of a policy property as the management server stores it (1: text).
using LMDataType = int64_t;
constexpr LMDataType kLMDataTypeText = 1;

// Batching limits and the codes a failed send leaves in lastErrorCode.
constexpr uint64_t kLMMaxBatchBytes = 14679040;       // also the largest single document
constexpr uint64_t kLMMaxGlobalBatchBytes = 5242880;  // global monitoring mode
constexpr size_t kLMMaxBatchFiles = 200;
constexpr int32_t kLMMaxDocsKeptAfterFailure = 1800;
enum LMSendError : int32_t {
    kLMAllNodesFailed = 1000,
    kLMEmptyUrlOrData = 1001,
    kLMAttachFailed = 1002,
    kLMSendFailed = 1003,
    kLMReceiveFailed = 1004,
};

// What one send of a batch came to, judged once from the reply.
enum class LMSendOutcome {
    Accepted, // the index engine took the batch
    Refused,  // the engine's reply names an error: another node would refuse it the same way
    Lost,     // no engine took it: the session failed, the engine host could not deliver it, or
              // the send pool refuses after an earlier loss
    NotSent,  // no engine URL: nothing was sent and the batch stays as it is
    Queued,   // handed to the send pool, whose worker judges the reply
};
struct LMSendAttempt; // LMCIHelperSend.cpp

// Guards every sender's indexStatus against its send-pool workers.
extern KqCriticalSectionH csIndexStatus;

// What the geolocation service said about one address.
struct GeolocationAttributes {
    std::string countryCode;
    std::string state;
    std::string latitude;
    std::string longitude;
};

// What naming and writing a template column's field reads of the column, read once per cell
// (the message accessors are not free).
struct LMFieldSettings {
    bool hasType = false;
    int64_t type = 0;
    int64_t format = 0;
    bool filterable = false;
    bool tokenize = false;
    bool keyword = false;
    bool operator==(const LMFieldSettings&) const = default;
};

// Index field names of template columns as last worked out, with what they were worked out
// from; the column's address only finds the entry, the inputs decide whether it still holds.
struct LMColumnFieldNames {
    const Column* column = nullptr;
    std::string baseName;
    LMFieldSettings settings;
    bool dataSetMode = false;
    bool jobIdColumn = false;
    std::string name;
    std::string extraName;
};

class LM_EXPORT LMCIHelper : public EvLMDebug {
public:
    // The documents of one UTC day and how many there are.
    struct docListInfo {
        std::string docs;
        int32_t count = 0;
    };

    LMCIHelper();
    LMCIHelper(uint64_t clientId, const std::string& clientName);
    virtual ~LMCIHelper();
    LMCIHelper(const LMCIHelper&) = delete;
    LMCIHelper& operator=(const LMCIHelper&) = delete;

    // The helper is implemented in nine files; each section below names the file of its
    // operations. The state after the operations is grouped by the file that writes it. The
    // members stay public because the operations of the suite's own callers name them, but code
    // outside these files uses the operations (setters and getters below), never the members.

    // ---- document building (LMCIHelper.cpp) ----
    // Builds the record's document and hands it to batching (or, in syslog mode, leaves the
    // rendered record in currentDoc for the caller to send).
    int handleGenerateCIXML(LMDocument*& doc, LMDocumentRow* row, FilteredMessageInfo& info);
    int generateCIXMLFromTemplate(LMDocument*& doc, LMDocumentRow* row, FilteredMessageInfo& info);
    int generateCIXMLFromDataSetTemplate(LMDocument*& doc, LMDocumentRow* row, FilteredMessageInfo& info);
    int generateCIXMLForQuilmarTemplate(LMDocument*& doc, LMDocumentRow* row, FilteredMessageInfo& info);
    int generateCIXMLFromTemplateBase(LMDocument*& doc, LMDocumentRow* row, FilteredMessageInfo& info,
                                      std::list<Column>& columns, bool dataSetMode);
    void fillCommonInfo(LMDocumentRow* row, FilteredMessageInfo& info, struct tm& eventTime);
    void fillCommonInfoForMIFID(LMDocumentRow* row, FilteredMessageInfo& info, struct tm& eventTime);

    void addField(const std::string& name, const std::string& value, bool untruncated = false);
    void addField(const std::string& name, int64_t value);
    void encode(std::string& value);
    void docStart();
    void docEnd();
    void docAppend();
    // The UTC epoch second of 00:00 of the day the broken-down time names.
    uint64_t createKeyFordocMap(struct tm& time);
    // Sub-expression `group` of the first case-insensitive match of `pattern` in `text`; -1 asks
    // only whether it matches ("replaced"). "" for no match, a bad group or a bad expression.
    std::string regularExpressionEvaluator(const std::string& text, const std::string& pattern,
                                           const int& group);

    // ---- the batch (LMCIHelperBatch.cpp) ----
    // Adds currentDoc to the batch; 0, or the result of a send the batch size triggered.
    virtual int addToDocList();
    // The same for a given text, with only the plain size rule in list mode.
    int addToDocList(const std::string& doc);
    // Day-bucket insertion of one document into the entry of currentDayKey.
    int populateDocMap(const std::string& doc);
    void clearDocList();
    void setFlushStatus(bool flush) { flushEnabled = flush; }

    // ---- one send, from request to offsets (LMCIHelperSend.cpp) ----
    // Sends the batch: 0 on success, -1 on failure; offsets of the batch's files advance or roll
    // back with the reply when a database interface is set. lastErrorCode and lastErrorText
    // describe the outcome until the next send.
    int sendDatatoCI(bool commit, bool force);
    // One synchronous exchange with the engine host (or the proxy client); the reply's error code
    // (1 success) or 0. A session failure leaves its code (kLMAttachFailed..) in lastErrorCode.
    int indexCollectedDataKQS(std::string& url, std::string& data, std::string& response, bool reserved,
                              bool commit);
    // Queues one exchange on the send pool; 1 when queued, 0 when refused.
    int indexCollectedDataUsingThreadPool(std::string& url, std::string& data, std::string& response,
                                          bool reserved, bool commit);
    void addDocsToDataBucketList(LMAddDocumentBucketsToCIReq& req);
    void populateDocumentBucketReq(LMAddDocumentBucketsToCIReq& req, bool& commit, std::string& url);
    // Sets lastErrorCode to the Solr status the reply carries (0 without one).
    void processOutputResponse(const std::string& response);
    // Asks the engine host to commit; the reply's error code (1 success) or the network error's.
    // lastErrorCode is left alone.
    int sendRequestToCommitData(int clientId);
    const std::string& getLastErrorText() const { return lastErrorText; }

    // What became of the batches sent so far. A batch counts as acknowledged only when the index
    // engine's reply took it; a batch queued on the send pool counts when its reply comes, and
    // until then neither count moves. A reader that keeps the position of its last acknowledged
    // batch compares these counts around each record to know when to advance that position, or
    // to go back to it because a batch was refused or lost.
    uint64_t batchesAcknowledged() const { return batchesAcknowledged_; }
    uint64_t batchesLost() const { return batchesLost_ + pooledBatchesLost_.load(std::memory_order_acquire); }
    // Waits until every batch queued on the send pool has its reply; true when all were taken.
    bool waitForQueuedBatches();
    // After a lost batch: forget the pool's failure so that sending may go on (the caller sends
    // the lost records again), and drop what the batch still holds.
    void resumeAfterLostBatch();

    // ---- engine discovery and routing (LMCIHelperEngine.cpp) ----
    // Direct line ingestion and the compliance matcher: identity, registry settings, global
    // monitoring or the cloud's node. The result of the test send (0), or a discovery code.
    int initialize(uint64_t clientId, std::string clientName, uint64_t monitoringPolicyId, int cloudId,
                   LMDBInterface* db);
    // The indexing session, with the node list it already holds (may be empty).
    int initialize(uint64_t clientId, std::string clientName, uint64_t monitoringPolicyId, int cloudId,
                   std::vector<cloudClientInfoV2>& nodes);
    bool setCloudMonitoringPolicy();
    int getCIEngineURL(int cloudId);
    void setCloudClientList(std::vector<cloudClientInfo> nodes);
    std::vector<cloudClientInfo> getCloudClientList();
    // The network host name sessions reach a node under: its own when it names one, else its
    // client's as the management database knows it, looked up once per node list.
    const std::string& nodeHostName(const cloudClientInfoV2& node);
    // 0 when a node answers over HTTP (switching to it when needed), 1 when none does.
    int pingWebserverUrl();
    bool isClientReachable(uint64_t clientId);
    bool SetLogMonitoringProperty(std::string name, LMDataType type, std::string value);
    bool SetRemoteHostEventBookmark(std::string host, std::string bookmark);
    // Deletes the policy's documents (older than `days` days, all of them for 0) from every engine
    // of the cloud. The OR of each engine's result (1 accepted, 0 refused, -1 not answered), or
    // the management server's error code, or kLMDiscoveryBadMessage (LMCIHelperCloudDelete.cpp in
    // indexing/maintenance).
    int DeleteMonitoringPolicyDataFromCloud(int policyId, int cloudId, int days);
    // The engine's base URL ("http://host:port/solr"), for a helper that only commits.
    void setEngineUrl(std::string url) { engineUrl = std::move(url); }
    const std::string& getEngineUrl() const { return engineUrl; }

    // ---- identity and per-file settings (LMCIHelper.cpp; the one-line setters here) ----
    void setClientName(std::string name);
    void setOrvexerName(std::string name);
    void clearHeadderInfo();
    void setUploadTags(std::string& tags);
    void setUploadRequestId(std::string& id) { uploadRequestId = id; }
    std::string getUploadRequestId() { return uploadRequestId; }
    void setUserId(int id) { uploadUserId = id; }
    void setUniqueFileId(int64_t id) { uniqueFileId = id; }
    void setAllowSyslog(bool allow) { syslogMode = allow; }
    bool isSysLogAllowed() { return syslogMode; }
    bool getisLmScaleRegEnabled() { return dayBucketMode; }
    void setdataAgeingTimerInterval(int days) { dataAgeingDays = days; }
    void setFactor(int factor) { timeFactor = factor; }
    void setSubClientId(uint64_t id) { subClientId = id; }
    void setDumpLocation(std::string location) { dumpLocation = std::move(location); }
    void setReIndexIntervals(std::list<TMMsg::LMRequestedReIndexTimeInterval> intervals) {
        reIndexIntervals = std::move(intervals);
    }
    // ---- the dump store's re-indexing (LMCIHelperReIndex.cpp) ----
    // Replaces the requested re-index intervals (sent with every bucket request) by those the
    // management server holds for the policy; on failure the list stays as it was.
    void setRequestedTimeInterval(uint64_t policyId);
    const std::list<TMMsg::LMRequestedReIndexTimeInterval>& getRequestedTimeIntervals() const;
    // Re-indexes the dumped buckets of the policy between `start` and `end` into this helper's
    // engine (getEngineUrl), from its dump location with its factor, leaving out the intervals
    // already re-indexed, and records the range. The result of the last step: -1 on failure, 0
    // when nothing was re-indexed. `parsedLines` adds the documents of the days re-indexed.
    int reIndexDataReq(time_t start, time_t end, int unused, uint64_t policyId, uint64_t clientId, int userId,
                       int callerValue, const std::list<TMMsg::LMRequestedReIndexTimeInterval>& reIndexed,
                       uint64_t& parsedLines,
                       const std::function<void(const LMReIndexDay&)>& progress = {});
    // Whether the template's event time column dates the record (off: the time of reading).
    void setEventTimeEnabled(bool enabled) { eventTimeEnabled = enabled; }
    void setDBInterface(LMDBInterface* db) { dbInterface = db; }
    // Every batch goes from the calling thread, which waits for its reply, whatever the send pool
    // setting: for a reader that records how far the index has its file. Call after initialize.
    void sendSynchronously() { useThreadPool = false; }

    // ---- field discovery (LMCIHelperDiscovery.cpp) and geolocation (LMCIHelperGeo.cpp) ----
    // The record's fields found by key and value, and its signature; `record` is left as it is.
    void discoverAndAddToCIDocNew(const std::string& record, std::string& doc);
    int discoverIPAndAddToCIDoc(std::string text, std::string& doc);
    int discoverAndAddLatLng(std::string text, std::string& doc, const std::string& ip);
    std::string ipToLocation(const std::string& ip);
    void latLngToCountryState(const std::string& latitude, const std::string& longitude, std::string& country,
                              std::string& state);
    int getLocationResponse(const std::string& url, std::string& response, std::string body);
    void addGeoDiscoverFields(std::string ip, std::string country, std::string state, std::string latitude,
                              std::string longitude);
    bool isPrivateIPAddress(const std::string& ip);
    void discoverAndAddToCIDoc(std::string text, std::string pattern, std::string& doc);
    void setGeolocationService(const std::string& locationUrl, const std::string& reverseGeocodingUrl,
                               const std::string& key, const std::string& user);

    // ---- pattern header rules (LMCIHelperPatternHeader.cpp) ----
    int populatePatternHeader(std::string patternsXml, TemplateXML templateXml);

    // ---- HTTP (LMCIHelperHttp.cpp) ----
    // 1 when a non-empty reply body arrived (in `response`), -1 otherwise.
    int indexCollectedData(std::string& url, std::string& body, std::string& response, bool useContentType,
                           bool useGet);
    // The HTTP status of the last indexCollectedData that got an answer; 0 otherwise.
    long lastHttpStatus() const { return lastHttpStatus_; }

    // ---- syslog (LMCIHelperSyslog.cpp) ----
    void setPropertiesForSysLog(std::string dataSetName);
    // Connects to a syslog receiver: protocol 1 UDP, 2 TCP. 0 on success; kLMNotSupported for a
    // protocol this platform does not offer.
    int initialize(std::string host, int port, int protocol);
    // Sends currentDoc, with syslogPrefix in front, as one syslog message. 0 only when the
    // transport took the whole message.
    int sendDataToSysLog();
    int sendDataToSysLogTLS();
    int initializeTLS(std::string host = {}, int port = 0);
    int LoadCACertificatePath(std::string& path);
    int LoadCACertificatePath() {
        std::string none;
        return LoadCACertificatePath(none);
    }
    int LoadKqLMSSLHelperDLL();
    int closeConnectionTLS();
    int closeConnection();

    // ---- state, by the file that writes it ----
    // Identity and per-file settings: the constructors and setters (LMCIHelper.cpp, above), and
    // initialize (LMCIHelperEngine.cpp), which also reads the registry's settings.
    int64_t clientId = 0;
    std::string clientName;
    std::string defaultClientName;
    std::string orvexerName;
    uint64_t monitoringPolicyId = 0;
    int32_t uploadUserId = 0;
    int64_t uniqueFileId = 0;
    std::vector<std::string> uploadTags;
    std::string uploadRequestId;
    uint64_t subClientId = 0;
    std::string dumpLocation;
    int32_t dataAgeingDays = 0;
    int32_t timeFactor = 0;
    std::list<TMMsg::LMRequestedReIndexTimeInterval> reIndexIntervals;
    uint64_t maxFieldLength = 5120;
    bool eventTimeEnabled = true;
    bool discoverEvents = false;
    bool geoDiscoveryEnabled = false;
    KQGlobalParam globalParams;

    // Routing: engine discovery (LMCIHelperEngine.cpp) chooses; failover (LMCIHelperSend.cpp)
    // moves engineUrl, engineHostName and currentNodeIndex along nodeList and marks nodes
    // unavailable; the proxy route sets engineHostName to the proxy's host.
    std::string engineUrl;
    std::string clusteringUrl;
    std::string engineHostName;
    int32_t currentNodeIndex = 0;
    std::list<cloudClientInfoV2> nodeList;
    bool forceListMode = false;
    bool dayBucketMode = true;
    bool useThreadPool = false;
    uint64_t threadPoolSize = 0;
    // Global monitoring (LMCIHelperEngine.cpp): the proxy route of every send when proxyClientId
    // is set.
    int64_t cloudPolicyId = 0;
    int32_t proxyClientId = 0;
    int32_t globalPolicyId = 0;
    int32_t internetGateway = 0;
    std::string globalWebServiceUrl;
    std::string authToken;
    // Formed from the cloud policy's " Vestry GUID" in global monitoring mode.
    std::string serialNo;
    std::string regCode;

    // The document being built (LMCIHelper.cpp) and the pattern header documents that start
    // every batch (LMCIHelperPatternHeader.cpp).
    std::string currentDoc;
    std::string patternHeaderDocs;

    // The batch (LMCIHelperBatch.cpp). The builder (LMCIHelper.cpp) sets currentDayKey and notes
    // each record's file in batchFileIds; a send (LMCIHelperSend.cpp) clears the file ids, and
    // lends the day texts to its request.
    int32_t docCount = 0;
    std::string docList;
    std::map<uint64_t, docListInfo> docMap;
    int64_t docMapBytes = 0;
    uint64_t currentDayKey = 0;
    std::vector<int32_t> batchFileIds;
    int32_t lastBatchFileId = 0;
    bool flushEnabled = true;

    // One send (LMCIHelperSend.cpp). indexStatus is shared with the send pool's workers under
    // csIndexStatus; engine discovery (LMCIHelperEngine.cpp) also reports its own failures in
    // lastErrorCode and lastErrorText. The database interface is not owned.
    int32_t indexStatus = 1;
    int32_t lastErrorCode = 0;
    std::string lastErrorText;
    CKqNetwork network;
    KqThreadPool threadPool;
    bool threadPoolStarted = false;
    LMDBInterface* dbInterface = nullptr;

    // Geolocation (LMCIHelperGeo.cpp).
    std::string geoLocationUrl;
    std::string geoReverseGeocodingUrl;
    std::string geoServiceKey;
    std::string geoServiceUser;
    std::map<std::string, GeolocationAttributes> geoCache;

    // Syslog (LMCIHelperSyslog.cpp; syslogMode by setAllowSyslog).
    bool syslogMode = false;
    std::string syslogPrefix;

protected:
    // Called just before a batch goes to the index engine when a local database is set: a reader
    // records here, as its files' pending positions, how far the batch reaches, so that the reply
    // advances them (or rolls them back) to exactly that point.
    virtual void recordBatchPositions() {}

private:
    // ---- the batch (LMCIHelperBatch.cpp) ----
    int addDocument(const std::string& doc, bool everyRule);
    bool batchIsFull(uint64_t batchBytes, uint64_t docBytes) const;
    int flushFullBatch();

    // ---- one send (LMCIHelperSend.cpp) ----
    long lastHttpStatus_ = 0; // LMCIHelperHttp.cpp
    uint64_t batchesAcknowledged_ = 0;
    uint64_t batchesLost_ = 0;
    // Pooled sends whose reply refused or lost the batch, counted by the workers. Atomic, so that
    // a reader asking after every record takes no lock.
    std::atomic<uint64_t> pooledBatchesLost_{0};
    // The positions pooled batches advance their files to, in the order they were queued.
    LMSendPoolProgress poolProgress_;
    bool lendDayTexts_ = false;
    // The proxy client's host, looked up once per proxy client id.
    std::pair<int32_t, std::string> proxyHost_{0, {}};
    // Host names of nodes that name none of their own, by client id (LMCIHelperEngine.cpp).
    std::map<int64_t, std::string> nodeHosts_;

    LMSendAttempt sendToEngine(const std::string& data, bool commit);
    LMSendAttempt sendThroughProxy(bool commit);
    // Hands the request to the pool or exchanges it on the session; the pool takes it over.
    LMSendAttempt deliver(std::unique_ptr<CNMessageBase>& request);
    LMSendAttempt failOver(std::unique_ptr<CNMessageBase>& request, LMSendAttempt sent);
    LMSendAttempt exchangeWithEngine(const char* op, const CNMessageBase& request);
    LMSendAttempt exchangeWithProxy(const char* op, const CNMessageBase& request);
    LMSendAttempt queueOnPool(std::unique_ptr<CNMessageBase>& request);
    KqRequestReply exchangeOnOwnSession(const char* op, const std::string& host, const CNMessageBase& request,
                                        const char* where, int sendTimeout);
    void reportFailedSend(const LMSendAttempt& sent, bool viaProxy);
    void countOutcome(LMSendOutcome outcome);
    void markCurrentNodeUnavailable();
    void switchToNode(int32_t index);
    void advanceOffsets();
    void rollBackOffsets();
    // The request of one send: buckets in day-bucket mode, else the plain batch.
    std::unique_ptr<CNMessageBase> buildRequest(std::string& url, const std::string& data, bool commit);
    std::unique_ptr<CNMessageBase> buildProxyRequest(std::string& url, bool commit);
    // Gives the day texts a built request borrowed back to docMap.
    void restoreDayTexts(const CNMessageBase& request);
    std::string localClientName() const;
    void fillEngineHostName();
    const std::string& proxyHostName();
    void resolveNodeHosts();

    // ---- document building (LMCIHelper.cpp) ----
    // Marks the row whose text rowText_ holds while one build runs.
    struct RowTextScope {
        RowTextScope(LMDocumentRow*& slot, LMDocumentRow* row) : slot_(slot) { slot_ = row; }
        ~RowTextScope() { slot_ = nullptr; }
        LMDocumentRow*& slot_;
    };

    int buildFromColumns(LMDocument* doc, LMDocumentRow* row, FilteredMessageInfo& info,
                         const std::vector<const Column*>& columns, bool dataSetMode);
    const LMColumnFieldNames& fieldNamesOf(const Column& column, const std::string& baseName, bool dataSetMode);
    // Writes the field (and its companions) of one template column; false when the value wrote
    // nothing (empty, a data-set job id of 0, or a number beyond 64 bits).
    bool addColumnField(const Column& column, const std::string& baseName, const std::string& hexName,
                        const std::string& value, bool dataSetMode);
    void appendKindLetter(const Column& column, std::string& name);
    void appendField(std::string_view name, std::string_view value, bool untruncated = false);
    void appendField(std::string_view name, int64_t value);
    // appendField of the raw value escaped first: the document holds record text escaped twice
    // (a quote is written &amp;quot;), and this writes that form in one pass.
    void appendEscapedField(std::string_view name, std::string_view raw, bool untruncated = false);
    void appendSecondaryColumns(LMDocument* doc, LMDocumentRow* row, bool dataSetMode);
    void appendSecondaryColumn(const Column& column, const ColumnData& found, bool dataSetMode);
    bool appendSecondaryDateTime(const Column& column, const std::string& baseName, ColumnData& value);
    void appendBigRecordDocument(const std::string& rowText, const FilteredMessageInfo& info);
    // "KQLM_C<client>_MP<policy>_F<file>_L<line>", or with keyPart in place of "F<file>".
    // The text lives in a buffer of the helper until the next call.
    std::string& contentIdText(const FilteredMessageInfo& info, const char* keyPart, const char* suffix);
    void appendCommonTail(LMDocumentRow* row, const FilteredMessageInfo& info, struct tm& eventTime,
                          bool compliance);
    // The common fields that depend on the file and the run, not on the record.
    void appendFileFields(const FilteredMessageInfo& info, std::string_view fileName, bool compliance);
    void appendSourceFields(const FilteredMessageInfo& info, std::string_view fileName, bool compliance);
    bool sameCommonInputs(const FilteredMessageInfo& info, std::string_view fileName, bool compliance) const;
    void renderCommonFields(const FilteredMessageInfo& info, std::string_view fileName, bool compliance);
    void renderSyslogColumn(const Column& column, ColumnData* data, std::string& datePrefix);
    void noteBatchFileId(int32_t fileId);
    const std::string& rowTextOf(LMDocumentRow* row);
    void addQuilmarColumn(const Column& column, LMDocumentColumn* cell, struct tm& eventTime);

    // Reused per-record buffers: the builder runs once per record and should not allocate for
    // every field.
    std::string escaped_;
    std::string escapedTwice_;
    std::string name_;
    std::string extraName_;
    std::string number_;
    std::string contentId_;
    std::string rowText_;
    LMDocumentRow* rowTextRow_ = nullptr;
    std::vector<const Column*> columnRefs_;
    std::list<LMDocumentColumn*> cells_;
    std::list<LMDocumentColumn*> secondaryCells_;
    // The file's common fields as last written (before and after the record's own), with what
    // they were written from: consecutive records of a file share them, and escaping them again
    // for every record was a good part of building a document.
    struct CommonInputs {
        bool valid = false;
        bool compliance = false;
        bool syslog = false;
        uint64_t maxFieldLength = 0;
        int64_t clientId = 0;
        int64_t cloudPolicyId = 0;
        int64_t uniqueFileId = 0;
        int32_t uploadUserId = 0;
        int32_t templateId = 0;
        uint32_t monitoringPolicyId = 0;
        bool byUpload = false;
        std::string clientName, orvexerName, source, fileName, policyName, templateName;
        std::vector<std::string> uploadTags;
    };
    std::vector<LMColumnFieldNames> columnFieldNames_;
    CommonInputs commonInputs_;
    std::string commonFileFields_;
    std::string commonSourceFields_;
    // Shared so that the helper can be destroyed where the sender is only declared.
    std::shared_ptr<LMSyslogSender> syslog_;
};

// ---- free helpers of the builder ----
LM_EXPORT bool EncodeInvalidXMLChar(std::string& text);
LM_EXPORT bool isNumberInRange(const std::string& text);
LM_EXPORT bool isNaN(const std::string& text);
// Sets sfName to name + "sf" (name ends in "_") when the column is filterable and not tokenized.
LM_EXPORT void add_sfField(const Column& column, std::string& sfName, std::string& name);
LM_EXPORT bool validateAndGetUTC(struct tm& time, bool noConversion);
LM_EXPORT void lower(std::string& text);
// The index field name of a template column: name, "_", type letter, kind letter, lower-cased.
LM_EXPORT std::string indexFieldNameOf(const Column& column);

// ---- syslog ----
LM_EXPORT bool AllowFieldForSyslog(const std::string& name);

// ---- batching and routing ----
// The send-pool function; takes over and frees its work item.
LM_EXPORT void index_worker(void* indexWorkerData);
// False when the reply names an error or an exception in any letter case.
LM_EXPORT bool isResponseSuccess(std::string response);
// Standard Base64, four characters at a time, up to the first "=" or the last whole group; the
// number of bytes written. `out` must hold three quarters of the text's length.
LM_EXPORT int decodeBase64(const char* text, char* out);
// decodeBase64 into a text of exactly the bytes decoded (empty for a null text).
LM_EXPORT std::string decodeBase64Text(const char* text);
// True when a has more free space than b.
LM_EXPORT bool compareByFreeSpace(cloudClientInfoV2 a, cloudClientInfoV2 b);


}
