#pragma once
// One event of the management server's event viewer, as a row of 22 typed cells.
//
// The row copies what it needs of the event and owns the cells it makes; getColumnList() makes
// them anew on every call (the cells of the previous call are deleted). Used by one thread.
#include <cstdint>
#include <list>
#include <string>

#include "LMExport.h"
#include "documents/LMDocumentRow.h"
#include "platform/messages/catalogue/DataSetMessages.h"

namespace LogMonitoring {

class LM_EXPORT LMEventViewerDataForCI : public LMDocumentRow {
public:
    explicit LMEventViewerDataForCI(EventViewerRow& row);
    ~LMEventViewerDataForCI() override;

    std::list<LMDocumentColumn*> getColumnList() override;
    // The cell texts joined by blanks; id cells after the first contribute only their blank.
    std::string toString() override;
    unsigned long getLineNumber() override { return static_cast<unsigned long>(eventId_); }

    int64_t getEventId() const { return eventId_; }
    int32_t getTime() const { return time_; }
    const std::string& getSeverity() const { return severity_; }
    const std::string& getJobId() const { return jobId_; }
    int64_t getVestryId() const { return vestryId_; }
    const std::string& getVestryName() const { return vestryName_; }
    int64_t getClientId() const { return clientId_; }
    const std::string& getClientName() const { return clientName_; }
    const std::string& getEventCode() const { return eventCode_; }
    int64_t getUserId() const { return userId_; }
    const std::string& getUserName() const { return userName_; }
    int64_t getLibraryId() const { return libraryId_; }
    const std::string& getLibraryName() const { return libraryName_; }
    int64_t getMAClientId() const { return maClientId_; }
    const std::string& getMAClientName() const { return maClientName_; }
    int64_t getMediaId() const { return mediaId_; }
    const std::string& getMediaName() const { return mediaName_; }
    int64_t getDriveId() const { return driveId_; }
    const std::string& getDriveName() const { return driveName_; }
    const std::string& getSubSystem() const { return subSystem_; }
    const std::string& getEventText() const { return eventText_; }

private:
    int64_t eventId_;
    int32_t time_;
    std::string severity_;
    std::string jobId_;
    int64_t vestryId_;
    std::string vestryName_;
    int64_t clientId_;
    std::string clientName_;
    std::string eventCode_;
    int64_t userId_;
    std::string userName_;
    int64_t libraryId_;
    std::string libraryName_;
    int64_t maClientId_;
    std::string maClientName_;
    int64_t mediaId_;
    std::string mediaName_;
    int64_t driveId_;
    std::string driveName_;
    std::string subSystem_;
    std::string eventText_;
    std::list<LMDocumentColumn*> cells_;
};

}
