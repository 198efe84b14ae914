/*
 * Turns one event viewer row into typed cells. The constructor copies the event's fields once.
 * getColumnList() releases the cells of any earlier call and builds 22 new ones in a fixed order.
 * toString() runs that rebuild before joining the texts, so a list taken from an earlier
 * getColumnList() call points at released cells once either method runs again.
 */
#include "documents/LMEventViewerDataForCI.h"

#include "documents/LMDataSetCells.h"

namespace LogMonitoring {

LMEventViewerDataForCI::LMEventViewerDataForCI(EventViewerRow& row)
    : eventId_(row.eventId()), time_(static_cast<int32_t>(row.time())), severity_(row.severity()),
      jobId_(row.jobId()), vestryId_(row.vestryId()), vestryName_(row.vestryName()), clientId_(row.clientId()),
      clientName_(row.clientName()), eventCode_(row.eventCode()), userId_(row.userId()), userName_(row.userName()),
      libraryId_(row.libraryId()), libraryName_(row.libraryName()), maClientId_(row.maClientId()),
      maClientName_(row.maClientName()), mediaId_(row.mediaId()), mediaName_(row.mediaName()),
      driveId_(row.driveId()), driveName_(row.driveName()), subSystem_(row.subsystem()),
      eventText_(row.eventText()) {}

LMEventViewerDataForCI::~LMEventViewerDataForCI() { DataSetCells::release(cells_); }

std::list<LMDocumentColumn*> LMEventViewerDataForCI::getColumnList() {
    using DataSetCells::idText;
    DataSetCells::release(cells_);
    DataSetCells::Builder b(cells_);
    // The order is positional: the id comes first, then a date cell and a time cell both made from
    // the one time_ value, then the event's fields.
    b.add(Number, IdList, idText(eventId_));
    b.add(Date, DayMonthYearDash, DataSetCells::localDate(time_));
    b.add(Time, HoursMinutesSeconds, DataSetCells::localTime(time_));
    b.add(String, SeparatorList, severity_);
    b.add(String, SeparatorList, jobId_);
    b.add(Number, Decimal, idText(vestryId_));
    b.add(String, SeparatorList, vestryName_);
    b.add(Number, Decimal, idText(clientId_));
    b.add(String, SeparatorList, clientName_);
    b.add(String, SeparatorList, eventCode_);
    b.add(Number, Decimal, idText(userId_));
    b.add(String, SeparatorList, userName_);
    b.add(Number, Decimal, idText(libraryId_));
    b.add(String, SeparatorList, libraryName_);
    b.add(Number, Decimal, idText(maClientId_));
    b.add(String, SeparatorList, maClientName_);
    b.add(Number, Decimal, idText(mediaId_));
    b.add(String, SeparatorList, mediaName_);
    b.add(Number, Decimal, idText(driveId_));
    b.add(String, SeparatorList, driveName_);
    b.add(String, SeparatorList, subSystem_);
    b.add(String, SeparatorList, eventText_);
    return cells_;
}

std::string LMEventViewerDataForCI::toString() {
    // The cells are rebuilt first so the text follows the current fields; they stay owned by the
    // row afterwards.
    getColumnList();
    return DataSetCells::joinedRowText(cells_, false);
}

}
