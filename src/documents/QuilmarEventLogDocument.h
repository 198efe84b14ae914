#pragma once
// The suite's own event log as a document: openDocument() fetches the pending events from the
// management database (getPendingEventsForAlert, ids from the document's offset to the last offset
// to read, 0 meaning no upper bound) and read() hands them out as QuilmarEvent rows with their
// message texts in the document's locale.
//
// Opening again appends the events newer than those already fetched, and reading goes on from
// where it stopped; closeDocument() changes nothing. Rows belong to the caller. Used by one
// thread.
#include <cstdint>
#include <string>
#include <vector>

#include "LMExport.h"
#include "documents/LMDocument.h"
#include "platform/events/EvEventProcedures.h"

namespace LogMonitoring {

class LM_EXPORT QuilmarEventLogDocument : public LMDocument {
public:
    QuilmarEventLogDocument(int locale, int userId);
    ~QuilmarEventLogDocument() override;

    // Fetches; a failure is only logged. Always 0.
    int openDocument() override;
    int closeDocument() override;
    unsigned long getLocale() override { return locale_; }
    unsigned long getUserId() override { return userId_; }
    void setLocale(unsigned long locale) override { locale_ = locale; }
    void setUserId(unsigned long userId) override { userId_ = userId; }
    void setLastOffsetToRead(unsigned long offset) override { lastOffsetToRead_ = offset; }
    unsigned long getLastOffsetToRead() const override { return lastOffsetToRead_; }
    LMDocumentRow* read() override;
    virtual std::string getTemplatePattern() { return std::string(); }

    // Appends the pending events of the range to those fetched.
    void readEvents();

private:
    uint64_t locale_;
    uint64_t userId_;
    uint64_t lastOffsetToRead_ = 0;
    int32_t eventMessageId_ = 0;
    int32_t fetchStatus_ = 0;
    std::vector<GetPendingEventsForAlert_t> events_;
    uint64_t nextEvent_ = 0;
};

}
