/*
 * Turns one pending-event record into a row of typed cells. The constructor copies the record's
 * fields, joins the two halves of the job id and fetches the message text in the row's locale.
 * getColumnList builds the cells in a fixed order, and toString joins their texts.
 */
#include "documents/QuilmarEvent.h"

#include "documents/LMDataSetCells.h"
#include "platform/util/MessageIdText.h"

namespace LogMonitoring {

std::string QuilmarEvent::messageIdText(int32_t messageId) { return ::messageIdText(messageId); }

int64_t QuilmarEvent::jobIdOf(int64_t high, int64_t low) {
    // The low word is taken as unsigned: sign-extending it would overwrite the high word of every
    // job id whose low word has its top bit set. The "no job" value (-1, -123456) is the same
    // either way.
    const uint64_t bits = (static_cast<uint64_t>(high) << 32) | static_cast<uint32_t>(low);
    // High 1 and low -1 give 0x1FFFFFFFF, that is 8589934591; sign-extending the low word would
    // give -1.
    const auto jobId = static_cast<int64_t>(bits);
    return jobId == kNoJob ? 0 : jobId;
}

QuilmarEvent::QuilmarEvent(GetPendingEventsForAlert_t* record, int locale) : localeId_(locale) {
    // With no record, every field keeps its zero or empty default except the locale.
    if (!record) return;
    eventId_ = static_cast<int32_t>(record->id);
    time_ = static_cast<int32_t>(record->timeSource);
    severity_ = static_cast<int32_t>(record->severity);
    clientName_ = record->client;
    program_ = record->subsystem;
    messageIdText_ = messageIdText(static_cast<int32_t>(record->messageId));
    jobId_ = jobIdOf(record->jobId_h, record->jobId_l);

    // The text is fetched by event id, locale and vestryID. When no row comes back, messageText_
    // stays empty, and the call is closed either way.
    EvGetEventMsgText text;
    text.setInt(record->id);
    text.setInt(locale);
    text.setInt(record->vestryID);
    EvGetEventMsgText_t row;
    if (text.fetchOne(row) == EvProcedureCall::kRow) messageText_ = row.r_MsgTxt;
    text.close();
}

QuilmarEvent::~QuilmarEvent() { DataSetCells::release(cells_); }

std::list<LMDocumentColumn*> QuilmarEvent::getColumnList() {
    // The cells of the previous call are released before new ones are built, so a list returned
    // earlier must not be kept.
    DataSetCells::release(cells_);
    DataSetCells::Builder b(cells_);
    b.add(List, IdList, std::to_string(severity_));
    b.add(Number, Decimal, std::to_string(static_cast<long long>(jobId_)));
    b.add(String, SeparatorList, program_);
    b.add(String, SeparatorList, clientName_);
    b.add(String, SeparatorList, messageIdText_);
    b.add(String, SeparatorList, messageText_);
    b.add(List, IntegerList, std::to_string(localeId_));
    b.add(Date, DayMonthYearDash, DataSetCells::localDate(time_));
    b.add(Time, HoursMinutesSeconds, DataSetCells::localTime(time_));
    b.add(Entity, 25, clientName_);
    return cells_;
}

std::string QuilmarEvent::toString() {
    // The cells are rebuilt on every call, even when the kept text is returned straight after.
    getColumnList();
    if (!text_.empty()) return text_;
    bool first = true;
    for (LMDocumentColumn* cell : cells_) {
        // A blank goes before every cell but the first, so a null cell still leaves its separator.
        if (!first) text_ += ' ';
        first = false;
        if (cell && cell->getColumnData()) text_ += cell->getColumnData()->getDataAsString();
    }
    return text_;
}

}
