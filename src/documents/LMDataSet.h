#pragma once
// A chunk of the management server's own records (events, audit trail, alerts, ...) as a
// document: openDocument() asks the server for the rows of one data set whose ids lie in a range,
// and read() hands them out one at a time. The kind of the answer, not the data set's name,
// decides the row class: LMEventViewerDataForCI, LMGUIAuditTableForCI or LMDataSetRow.
//
// Rows returned by read() belong to the caller and outlive the document. Used by one thread.
#include <cstdint>
#include <memory>
#include <string>

#include "LMExport.h"
#include "documents/LMDocument.h"
#include "platform/messages/CNMessageBase.h"
#include "platform/mgmt/App_ExecuteSP.h"

namespace LogMonitoring {

class LM_EXPORT LMDataSet : public LMDocument {
public:
    LMDataSet(unsigned long policyId, std::string dataSetName, unsigned long firstId, unsigned long lastId);
    ~LMDataSet() override;

    // Asks the server; a failure is only logged, and an answer that cannot be decoded leaves
    // nothing to read. Always 0.
    int openDocument() override;
    int closeDocument() override;
    // The next row, or null after the last (the read after that starts again from the first).
    LMDocumentRow* read() override;

    const std::string& getRequest() const { return request_; }

private:
    LMDocumentRow* nextRow();

    App_ExecuteSP procedure_;
    std::string request_;
    uint64_t nextRow_ = 0;
    std::unique_ptr<CNMessageBase> answer_;
};

}
