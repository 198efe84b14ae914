/*
 * Builds a data-set request when constructed, runs it as a stored procedure in openDocument(), and
 * keeps the decoded answer. read() then turns the answer's list elements into new row objects one
 * index at a time. Which list type the answer turns out to be picks the row class through the
 * rowAt template. The cursor nextRow_ goes back to 0 on open, on close and after the last row, so
 * one object can be read through more than once.
 */
#include "documents/LMDataSet.h"

#include "documents/LMDataSetRow.h"
#include "documents/LMEventViewerDataForCI.h"
#include "documents/LMGUIAuditTableForCI.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/messages/catalogue/DataSetMessages.h"

namespace LogMonitoring {
namespace {

// The element at `index` of an answer's list as a new row, or null past its end.
template <class Answer, class Row, class Element>
LMDocumentRow* rowAt(Answer& answer, uint64_t index, Element& (Answer::*element)(size_t)) {
    // Both checks are needed: a list with no rows field, or an index at or past its size, yields
    // null, which read() takes as the end.
    if (!answer.has_rows() || index >= answer.rows_size()) return nullptr;
    // The element is reached through the list's mutable accessor passed as a member pointer and
    // handed by reference to the row class's constructor.
    return new Row((answer.*element)(static_cast<size_t>(index)));
}

}

LMDataSet::LMDataSet(unsigned long policyId, std::string dataSetName, unsigned long firstId, unsigned long lastId)
    : LMDocument(dataSetName, MonitoringDataSet) {
    GenerateDataSetForCI request;
    request.set_dataSetName(std::move(dataSetName));
    request.set_firstId(static_cast<int64_t>(firstId));
    request.set_lastId(static_cast<int64_t>(lastId));
    request.set_monitoringPolicyId(static_cast<int64_t>(policyId));
    // A failed serialisation is only logged; construction goes on, and openDocument() later sends
    // whatever request_ then holds.
    if (request.serialize(request_) != 0) debug_.Error("LMDataSet::LMDataSet", "Failed to serialize the data set request");
}

LMDataSet::~LMDataSet() = default;

int LMDataSet::openDocument() {
    std::string answerText;
    if (procedure_.executeStoredProcedure(GenerateDataSetForCI::tagID(), request_, answerText, nullptr) != 0)
        debug_.Debug("LMDataSet::openDocument", "Failed to generate data set for the request [%s]", request_.c_str());
    // The answer is decoded and replaced even after the procedure failed, so a failed run leaves
    // whatever answerText yields.
    answer_.reset(XMLDecoder::unSerialize(answerText, nullptr));
    nextRow_ = 0;
    return 0;
}

int LMDataSet::closeDocument() {
    nextRow_ = 0;
    answer_.reset();
    return 0;
}

LMDocumentRow* LMDataSet::nextRow() {
    // The kinds are tried in a fixed order: event list, audit list, then generic rows; an answer
    // of any other kind logs and reads as the end.
    if (auto* events = answer_->as<EventViewerRowList>())
        return rowAt<EventViewerRowList, LMEventViewerDataForCI, EventViewerRow>(*events, nextRow_,
                                                                                 &EventViewerRowList::mutable_rows);
    if (auto* audit = answer_->as<GuiAuditRowList>())
        return rowAt<GuiAuditRowList, LMGUIAuditTableForCI, GuiAuditRow>(*audit, nextRow_,
                                                                         &GuiAuditRowList::mutable_rows);
    if (auto* generic = answer_->as<DataSetRowList>())
        return rowAt<DataSetRowList, LMDataSetRow, RowAsColumnList>(*generic, nextRow_,
                                                                    &DataSetRowList::mutable_rows);
    debug_.Error("LMDataSet::read", "Unknown TAG id");
    return nullptr;
}

LMDocumentRow* LMDataSet::read() {
    if (!answer_) return nullptr;
    LMDocumentRow* row = nextRow();
    // With two rows, successive reads give row 0, row 1, null (cursor back to 0), then row 0
    // again.
    if (row) ++nextRow_;
    else nextRow_ = 0;
    return row;
}

}
