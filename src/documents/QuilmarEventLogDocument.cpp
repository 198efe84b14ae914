/*
 * Fetches the pending alert events from the database into a vector and hands them out one at a
 * time as QuilmarEvent rows. openDocument appends to the vector and read moves a cursor through
 * it, so the two can alternate without losing or repeating events.
 */
#include "documents/QuilmarEventLogDocument.h"

#include "documents/QuilmarEvent.h"

namespace LogMonitoring {
namespace {
// What the procedure is asked to list: the events pending for alerting.
constexpr int64_t kPendingMode = 2;
}

QuilmarEventLogDocument::QuilmarEventLogDocument(int locale, int userId)
    : LMDocument("EventLog", MonitoringQuilmarEventLog), locale_(static_cast<uint64_t>(locale)),
      userId_(static_cast<uint64_t>(userId)) {}

QuilmarEventLogDocument::~QuilmarEventLogDocument() = default;

int QuilmarEventLogDocument::openDocument() {
    // Every open fetches again; the events already held are kept.
    readEvents();
    return 0;
}

int QuilmarEventLogDocument::closeDocument() { return 0; }

void QuilmarEventLogDocument::readEvents() {
    // Events already fetched are not fetched again: a second opening over the same range would
    // otherwise hand them out twice.
    uint64_t firstId = getOffset();
    // At offset 100 with events up to id 150 held, the fetch starts at 151. At offset 200 the
    // offset is kept as it is.
    if (!events_.empty() && static_cast<uint64_t>(events_.back().id) >= firstId)
        firstId = static_cast<uint64_t>(events_.back().id) + 1;
    GetPendingEventsForAlert procedure;
    procedure.setInt(static_cast<int64_t>(getUserId()));
    procedure.setInt(kPendingMode);
    procedure.setInt(static_cast<int64_t>(firstId));
    procedure.setInt(static_cast<int64_t>(lastOffsetToRead_));
    procedure.setInt(eventMessageId_);
    GetPendingEventsForAlert_t record;
    while (procedure.fetch(record, &fetchStatus_) == EvProcedureCall::kRow) events_.push_back(record);
    // Events fetched before a failing status stay in the vector and are still handed out.
    if (fetchStatus_ != EvProcedureCall::kNoData)
        debug_.Error("readEvents",
                     "Error [%d] in reading all events for userId [%d], firstEventId [%d], lastEventId [%d] "
                     "eventMessageId [%d]",
                     fetchStatus_, static_cast<int>(getUserId()), static_cast<int>(firstId),
                     static_cast<int>(lastOffsetToRead_), eventMessageId_);
    procedure.close();
}

LMDocumentRow* QuilmarEventLogDocument::read() {
    if (nextEvent_ >= events_.size()) return nullptr;
    // The cursor only moves forward, so reopening goes on after the last row read.
    GetPendingEventsForAlert_t& record = events_[static_cast<size_t>(nextEvent_++)];
    // The locale is read at this point, so a setLocale call affects rows read later. The caller
    // deletes the row.
    return new QuilmarEvent(&record, static_cast<int>(getLocale()));
}

}
