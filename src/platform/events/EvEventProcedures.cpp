#include "platform/events/EvEventProcedures.h"

#include "platform/events/EvEvent.h"
#include "platform/events/EvMessageCatalogue.h"
#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"

namespace {

// ---- schema: events, version 2 --------------------------------------------------------------
// What readers of the event log need beyond the text: the job an event belongs to (64 bits, 0 for
// none), the management server (Vestry) that recorded it, the subsystem that raised it and the
// user it concerns. The message id is the existing event_id column (the catalogue number).
const KQMgmtSchemaPart kEventsV2("events", 2, R"SQL(
ALTER TABLE events ADD COLUMN job_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE events ADD COLUMN vestry_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE events ADD COLUMN vestry_name TEXT NOT NULL DEFAULT '';
ALTER TABLE events ADD COLUMN subsystem TEXT NOT NULL DEFAULT '';
ALTER TABLE events ADD COLUMN user_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE events ADD COLUMN user_name TEXT NOT NULL DEFAULT '';
)SQL");
// ---- end of events, version 2 ---------------------------------------------------------------

constexpr const char* kPendingSql =
    "SELECT e.id, CAST(strftime('%s', e.raised_at) AS INTEGER), e.severity, e.job_id, e.event_id, "
    "COALESCE((SELECT c.id FROM clients c WHERE c.name = e.client), 0), e.vestry_id, e.user_id, "
    "e.client, e.vestry_name, e.user_name, e.subsystem, e.text "
    "FROM events e WHERE (?1 = 0 OR e.user_id = ?1) AND e.id >= ?2 AND (?3 = 0 OR e.id <= ?3) "
    "AND (?4 = 0 OR e.event_id = ?4) ORDER BY e.id";

constexpr const char* kMessageTextSql = "SELECT event_id, text FROM events WHERE id = ?1 AND vestry_id = ?2";

std::string cut(std::string text, size_t width) {
    // A column of width w holds w-1 bytes and its terminator.
    if (width > 0 && text.size() > width - 1) text.resize(width - 1);
    return text;
}

bool sameLanguage(int64_t a, int64_t b) { return (a & 0x3FF) == (b & 0x3FF); }

// The text of an event in `locale`: the catalogue's own text in that language when it has one,
// else the text the event was raised with (arguments filled in), else whatever the catalogue has.
std::string localisedText(int64_t messageId, int64_t locale, const std::string& raisedText) {
    const auto id = static_cast<unsigned long>(static_cast<uint32_t>(messageId));
    if (locale > 0 && !sameLanguage(locale, EvMessageCatalogue::kEnglish)) {
        const std::string localised = EvMessageCatalogue::text(id, static_cast<unsigned long>(locale));
        if (!localised.empty() && localised != EvMessageCatalogue::text(id, EvMessageCatalogue::kEnglish))
            return localised;
    }
    if (!raisedText.empty()) return raisedText;
    std::string text = EvMessageCatalogue::text(id, static_cast<unsigned long>(locale));
    return text.empty() ? EvEvent().text(static_cast<uint32_t>(messageId)) : text;
}

}

EvProcedureCall::EvProcedureCall() = default;

EvProcedureCall::~EvProcedureCall() { close(); }

void EvProcedureCall::close() {
    statement_.reset();
    db_.reset();
    done_ = false;
}

int EvProcedureCall::stepRow(const char* sql, const std::vector<int64_t>& binds) {
    if (done_) return kNoData;
    if (!statement_) {
        db_ = std::make_unique<KQManagementDB>();
        if (db_->open() != 0) return kDatabaseError;
        statement_ = std::make_unique<KQSqlStatement>(db_->handle(), sql);
        for (size_t i = 0; i < binds.size(); ++i) statement_->bind(static_cast<int>(i + 1), binds[i]);
        if (!statement_->ok() || statement_->failed()) {
            EvLMDebug().Error("EvProcedureCall", "cannot prepare a procedure: %s", db_->lastError().c_str());
            return kDatabaseError;
        }
    }
    if (statement_->step()) return kRow;
    if (statement_->failed()) {
        EvLMDebug().Error("EvProcedureCall", "procedure failed: %s", db_->lastError().c_str());
        return kDatabaseError;
    }
    done_ = true;
    return kNoData;
}

int GetPendingEventsForAlert::fetch(GetPendingEventsForAlert_t& row, int* status) {
    // Inputs: user id, mode, first id, last id, message id; the mode selects nothing here.
    const int r = stepRow(kPendingSql, {input(0), input(2), input(3), input(4)});
    if (status) *status = r;
    if (r != kRow) return r;
    const KQSqlStatement& q = *statement();
    row = GetPendingEventsForAlert_t();
    row.id = q.getInt(0);
    row.timeSource = q.getInt(1);
    row.severity = q.getInt(2);
    const int64_t jobId = q.getInt(3);
    row.jobId_h = jobId >> 32;
    row.jobId_l = static_cast<int64_t>(static_cast<uint32_t>(jobId));
    row.messageId = q.getInt(4);
    row.clientID = q.getInt(5);
    row.vestryID = q.getInt(6);
    row.userID = q.getInt(7);
    row.client = cut(q.getText(8), GetPendingEventsForAlert_t::kNameWidth);
    row.vestry = cut(q.getText(9), GetPendingEventsForAlert_t::kNameWidth);
    row.userName = cut(q.getText(10), GetPendingEventsForAlert_t::kNameWidth);
    row.subsystem = cut(q.getText(11), GetPendingEventsForAlert_t::kNameWidth);
    row.msgEnglish = cut(q.getText(12), GetPendingEventsForAlert_t::kNameWidth);
    row.clientDisplayName = cut(q.getText(8), GetPendingEventsForAlert_t::kDisplayNameWidth);
    return kRow;
}

int EvGetEventMsgText::fetchOne(EvGetEventMsgText_t& row) {
    // Inputs: event id, locale, Vestry id; the locale picks the text, not the row.
    const int r = stepRow(kMessageTextSql, {input(0), input(2)});
    if (r != kRow) return r;
    row.r_MsgId = statement()->getInt(0);
    row.r_MsgTxt =
        cut(localisedText(row.r_MsgId, input(1), statement()->getText(1)), EvGetEventMsgText_t::kTextWidth);
    return kRow;
}
