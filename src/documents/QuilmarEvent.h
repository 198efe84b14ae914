#pragma once
// One event of the suite's own event log, as a row of ten typed cells: severity, job id, program
// (the raising subsystem), computer (the client), message id, message text, locale, date, time
// and the client again as an entity.
//
// The message text is looked up in the row's locale when the row is made (EvGetEventMsgText).
// The row owns its cells; getColumnList() makes them anew on every call. Used by one thread.
#include <cstdint>
#include <list>
#include <string>

#include "LMExport.h"
#include "documents/LMDocumentRow.h"
#include "platform/events/EvEventProcedures.h"

namespace LogMonitoring {

class LM_EXPORT QuilmarEvent : public LMDocumentRow {
public:
    // The job id the database stores for an event that belongs to no job.
    static constexpr int64_t kNoJob = -123456;

    // The record stays the caller's.
    QuilmarEvent(GetPendingEventsForAlert_t* record, int locale);
    ~QuilmarEvent() override;

    std::list<LMDocumentColumn*> getColumnList() override;
    // The ten cell texts joined by blanks; built once and kept.
    std::string toString() override;
    unsigned long getLineNumber() override { return static_cast<unsigned long>(static_cast<int64_t>(eventId_)); }

    int32_t getTime() const { return time_; }
    int32_t getSeverity() const { return severity_; }
    const std::string& getComputer() const { return clientName_; }
    const std::string& getDescriptonW() const { return messageText_; }
    int64_t getJobId() const { return jobId_; }
    const std::string& getProgram() const { return program_; }
    const std::string& getMessageId() const { return messageIdText_; }
    int32_t getLocaleId() const { return localeId_; }

    // "category:number" of a message id: the category is bits 18 to 33 when bit 17 is set, else
    // the top byte; the number is the low 15 bits.
    static std::string messageIdText(int32_t messageId);
    // The job id from its stored halves; the "no job" value gives 0.
    static int64_t jobIdOf(int64_t high, int64_t low);

private:
    int32_t eventId_ = 0;
    int32_t time_ = 0;
    int32_t severity_ = 0;
    int64_t jobId_ = 0;
    std::string clientName_;
    std::string program_;
    std::string messageIdText_;
    std::string messageText_;
    int32_t localeId_ = 0;
    std::list<LMDocumentColumn*> cells_;
    std::string text_;
};

}
