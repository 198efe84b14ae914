#pragma once
// What the rows of management records (data-set rows and the suite's own events) share: texts of
// a time in the local time zone, and cells laid out as if their texts were joined by one
// separator character.
#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "documents/LMDocumentColumn.h"
#include "platform/messages/catalogue/TemplateMessages.h"
#include "values/LMColumnTypes.h"

namespace LogMonitoring {
namespace DataSetCells {

// "DD-MM-YYYY" and "HH:MM:SS" of `seconds` in the local time zone. A time that cannot be
// converted reads as the all-zero broken-down time: "00-01-1900" and "00:00:00".
std::string localDate(time_t seconds);
std::string localTime(time_t seconds);

// "%lu" of an id held as a signed 64-bit value.
std::string idText(int64_t id);

// Makes cells in order. Each cell's position is where its text would begin in the texts joined by
// one separator, starting at 0.
class Builder {
public:
    explicit Builder(std::list<LMDocumentColumn*>& cells) : cells_(cells) {}
    // A cell typed by a column that holds only `dataType` and `typeFormat`.
    void add(int64_t dataType, int64_t typeFormat, const std::string& text);
    // A cell typed by a full column definition.
    void add(Column& column, const std::string& text);

private:
    std::list<LMDocumentColumn*>& cells_;
    unsigned long position_ = 0;
};

// Deletes the cells and empties the list.
void release(std::list<LMDocumentColumn*>& cells);

// The row text of management data-set rows: the cell texts joined by single blanks, where a
// Number cell after the first contributes only its blank. With `zeroAsEmpty`, a text "0" counts
// as empty.
std::string joinedRowText(const std::list<LMDocumentColumn*>& cells, bool zeroAsEmpty);

}
}
