#pragma once
// One entry of the management server's audit trail, as a row of 11 typed cells.
//
// The row copies what it needs of the entry and owns the cells it makes; getColumnList() makes
// them anew on every call (the cells of the previous call are deleted). Used by one thread.
#include <cstdint>
#include <list>
#include <string>

#include "LMExport.h"
#include "documents/LMDocumentRow.h"
#include "platform/messages/catalogue/DataSetMessages.h"

namespace LogMonitoring {

class LM_EXPORT LMGUIAuditTableForCI : public LMDocumentRow {
public:
    // The entry names no locale; its texts are stored in the management server's language,
    // English (United States).
    static constexpr int64_t kEntryLocale = 1033;

    explicit LMGUIAuditTableForCI(GuiAuditRow& row);
    ~LMGUIAuditTableForCI() override;

    std::list<LMDocumentColumn*> getColumnList() override;
    // The cell texts joined by blanks; id cells after the first contribute only their blank.
    std::string toString() override;
    unsigned long getLineNumber() override { return static_cast<unsigned long>(opId_); }

    int64_t getOpId() const { return opId_; }
    int32_t getTime() const { return time_; }
    const std::string& getAuditLevel() const { return auditLevel_; }
    int64_t getVestryId() const { return vestryId_; }
    const std::string& getVestryName() const { return vestryName_; }
    int64_t getUserId() const { return userId_; }
    const std::string& getUserName() const { return userName_; }
    const std::string& getOperationType() const { return operationType_; }
    const std::string& getEventText() const { return eventText_; }
    int64_t getLocaleId() const { return localeId_; }

private:
    int64_t opId_;
    int32_t time_;
    std::string auditLevel_;
    int64_t vestryId_;
    std::string vestryName_;
    int64_t userId_;
    std::string userName_;
    std::string operationType_;
    std::string eventText_;
    int64_t localeId_ = kEntryLocale;
    std::list<LMDocumentColumn*> cells_;
};

}
