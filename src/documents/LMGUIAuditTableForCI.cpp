/*
 * Turns one audit trail entry into 11 typed cells, in the same way as the event viewer row. The
 * fields are copied once, and each getColumnList() or toString() call releases the previous cells
 * and builds them again in a fixed order.
 */
#include "documents/LMGUIAuditTableForCI.h"

#include "documents/LMDataSetCells.h"

namespace LogMonitoring {

LMGUIAuditTableForCI::LMGUIAuditTableForCI(GuiAuditRow& row)
    : opId_(row.operationId()), time_(static_cast<int32_t>(row.time())), auditLevel_(row.auditLevel()),
      vestryId_(row.vestryId()), vestryName_(row.vestryName()), userId_(row.userId()), userName_(row.userName()),
      operationType_(row.operationType()), eventText_(row.eventText()) {}

LMGUIAuditTableForCI::~LMGUIAuditTableForCI() { DataSetCells::release(cells_); }

std::list<LMDocumentColumn*> LMGUIAuditTableForCI::getColumnList() {
    using DataSetCells::idText;
    DataSetCells::release(cells_);
    DataSetCells::Builder b(cells_);
    b.add(Number, IdList, idText(opId_));
    b.add(Date, DayMonthYearDash, DataSetCells::localDate(time_));
    b.add(Time, HoursMinutesSeconds, DataSetCells::localTime(time_));
    b.add(String, SeparatorList, auditLevel_);
    b.add(Number, Decimal, idText(vestryId_));
    b.add(String, SeparatorList, vestryName_);
    b.add(Number, Decimal, idText(userId_));
    b.add(String, SeparatorList, userName_);
    // localeId_ is never taken from the entry: it always holds kEntryLocale, so this cell has the
    // same value in every row.
    b.add(Number, Decimal, idText(localeId_));
    b.add(String, SeparatorList, operationType_);
    b.add(String, SeparatorList, eventText_);
    return cells_;
}

std::string LMGUIAuditTableForCI::toString() {
    getColumnList();
    return DataSetCells::joinedRowText(cells_, false);
}

}
