// The management server's own records as data sets (GenerateDataSetForCI): its events, its audit
// trail and its alerts, a chunk of ids at a time, for the indexing of policies of type 5.
//
// The range of a request is read as (first, last]: the first id is the last one the policy has
// already indexed (the next chunk starts there), so a record on the boundary is not handed out
// twice.
#include <cstdint>
#include <string>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/DataSetMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/util/MessageIdText.h"

namespace LMMgmt {
namespace {

constexpr const char* kOp = "GenerateDataSetForCI";
constexpr const char* kEventsSet = "LMGetEventViewerDataSetForCI";
constexpr const char* kAuditSet = "LMGetGUIAuditDataSetForCI";
constexpr const char* kAlertsSet = "LMGetAlertDataSetForCI";
// An answer holds at most this many rows whatever range is asked, so that one request cannot make
// the server build an answer of the whole table; the caller continues from the last id it got.
constexpr int64_t kMaxRows = 5000;
// Alerts of search alert rules.
constexpr int64_t kSearchAlertCategory = 65;
constexpr int64_t kSearchAlertType = 75;

struct Range {
    int64_t after;
    int64_t last;
};

int dbError(KQManagementDB& db, const std::string& what, std::string& error) {
    error = "cannot read " + what + ": " + db.lastError();
    return kDatabaseError;
}

const char* severityName(int64_t severity) {
    switch (severity) {
    case 0: return "Information";
    case 1: return "Warning";
    case 2: return "Critical";
    default: return "Unknown";
    }
}

int events(KQManagementDB& db, const Range& r, std::string& answer, std::string& error) {
    KQSqlStatement q(db.handle(),
                     "SELECT e.id, CAST(strftime('%s', e.raised_at) AS INTEGER), e.severity, e.job_id, e.vestry_id, "
                     "e.vestry_name, COALESCE((SELECT c.id FROM clients c WHERE c.name = e.client), 0), e.client, "
                     "e.event_id, e.user_id, e.user_name, e.subsystem, e.text FROM events e "
                     "WHERE e.id > ? AND e.id <= ? ORDER BY e.id LIMIT ?");
    q.bind(1, r.after).bind(2, r.last).bind(3, kMaxRows);
    LogMonitoring::EventViewerRowList list;
    list.set_rows_empty();
    while (q.step()) {
        auto& row = list.add_rows();
        row.set_eventId(q.getInt(0));
        row.set_time(q.getInt(1));
        row.set_severity(severityName(q.getInt(2)));
        row.set_jobId(std::to_string(q.getInt(3)));
        row.set_vestryId(q.getInt(4));
        row.set_vestryName(q.getText(5));
        row.set_clientId(q.getInt(6));
        row.set_clientName(q.getText(7));
        row.set_eventCode(messageIdText(static_cast<int32_t>(q.getInt(8))));
        row.set_userId(q.getInt(9));
        row.set_userName(q.getText(10));
        row.set_subsystem(q.getText(11));
        row.set_eventText(q.getText(12));
    }
    if (q.failed()) return dbError(db, "events", error);
    EvLMDebug().DebugLvl(kOp, 10, "%zu events after id %lld", list.rows_size(), static_cast<long long>(r.after));
    return list.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

int audit(KQManagementDB& db, const Range& r, std::string& answer, std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT id, at, level, vestry_id, vestry_name, user_id, user_name, operation, "
                                  "details FROM audit_trail WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
    q.bind(1, r.after).bind(2, r.last).bind(3, kMaxRows);
    LogMonitoring::GuiAuditRowList list;
    list.set_rows_empty();
    while (q.step()) {
        auto& row = list.add_rows();
        row.set_operationId(q.getInt(0));
        row.set_time(q.getInt(1));
        row.set_auditLevel(q.getText(2));
        row.set_vestryId(q.getInt(3));
        row.set_vestryName(q.getText(4));
        row.set_userId(q.getInt(5));
        row.set_userName(q.getText(6));
        row.set_operationType(q.getText(7));
        row.set_eventText(q.getText(8));
    }
    if (q.failed()) return dbError(db, "the audit trail", error);
    EvLMDebug().DebugLvl(kOp, 10, "%zu audit entries after id %lld", list.rows_size(),
                         static_cast<long long>(r.after));
    return list.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

void addCell(LogMonitoring::RowAsColumnList& row, int64_t columnId, const char* name, int64_t dataType,
             int64_t typeFormat, const std::string& text) {
    auto& value = row.add_values();
    value.set_valueText(text);
    auto& column = value.mutable_column();
    column.set_dataType(dataType);
    column.set_typeFormat(typeFormat);
    column.set_columnId(columnId);
    column.set_columnName(name);
    column.set_indexed(1);
    column.set_filterable(1);
}

std::string alertName(int64_t category, int64_t type) {
    if (category == kSearchAlertCategory && type == kSearchAlertType) return "Search alert";
    return "Alert " + std::to_string(category) + ":" + std::to_string(type);
}

// Column ids: 0 holds the row id. Data types and formats as templates store them: Number 0,
// String 1, Date 2, Time 3; IdList 24, SeparatorList 21, DD-MM-YYYY 9, HH:MM:SS 17.
int alerts(KQManagementDB& db, const Range& r, std::string& answer, std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT id, CAST(strftime('%s', sent_at) AS INTEGER), category, type, flags, client, "
                                  "description FROM alerts WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
    q.bind(1, r.after).bind(2, r.last).bind(3, kMaxRows);
    LogMonitoring::DataSetRowList list;
    list.set_rows_empty();
    while (q.step()) {
        auto& row = list.add_rows();
        const std::string at = std::to_string(q.getInt(1));
        addCell(row, 0, "alertId", 0, 24, std::to_string(q.getInt(0)));
        addCell(row, 1, "date", 2, 9, at);
        addCell(row, 2, "time", 3, 17, at);
        addCell(row, 3, "alertName", 1, 21, alertName(q.getInt(2), q.getInt(3)));
        addCell(row, 4, "severity", 1, 21, q.getInt(4) != 0 ? "Critical" : "Major");
        addCell(row, 5, "client", 1, 21, q.getText(5));
        addCell(row, 6, "alertText", 1, 21, q.getText(6));
    }
    if (q.failed()) return dbError(db, "alerts", error);
    EvLMDebug().DebugLvl(kOp, 10, "%zu alerts after id %lld", list.rows_size(), static_cast<long long>(r.after));
    return list.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

int generateDataSet(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::GenerateDataSetForCI>();
    if (!req.has_dataSetName()) {
        error = "the request names no data set";
        return kBadRequest;
    }
    const Range range{req.firstId(), req.lastId()};
    const std::string& name = req.dataSetName();
    if (name == kEventsSet) return events(db, range, answer, error);
    if (name == kAuditSet) return audit(db, range, answer, error);
    if (name == kAlertsSet) return alerts(db, range, answer, error);
    error = "unknown data set [" + name + "]";
    return kNotFound;
}

const HandlerRegistrar kGenerateDataSet(kProcedure, LogMonitoring::GenerateDataSetForCI::tagID(), kOp,
                                        &generateDataSet);

} // namespace
} // namespace LMMgmt
