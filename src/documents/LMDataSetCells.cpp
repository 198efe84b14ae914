/*
 * Formats epoch seconds as local date and time texts and makes document cells for management rows.
 * Builder appends heap-allocated cells to a list the caller owns, and the caller frees them with
 * release(). joinedRowText() rebuilds a row's text from those cells.
 */
#include "documents/LMDataSetCells.h"

#include <cinttypes>
#include <cstdio>

#include "values/ColumnDataGenerator.h"

namespace LogMonitoring {
namespace DataSetCells {
namespace {

struct tm brokenDown(time_t seconds) {
    struct tm t {};
    if (!localtime_r(&seconds, &t)) t = tm{};
    return t;
}

}

std::string localDate(time_t seconds) {
    const struct tm t = brokenDown(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return buf;
}

std::string localTime(time_t seconds) {
    const struct tm t = brokenDown(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// The cast shows a negative id as its unsigned 64-bit value, so -1 becomes "18446744073709551615".
std::string idText(int64_t id) { return std::to_string(static_cast<uint64_t>(id)); }

void Builder::add(int64_t dataType, int64_t typeFormat, const std::string& text) {
    Column column;
    column.set_dataType(dataType);
    column.set_typeFormat(typeFormat);
    add(column, text);
}

void Builder::add(Column& column, const std::string& text) {
    cells_.push_back(new LMDocumentColumn(ColumnDataGenerator(column, text), position_));
    // The extra 1 counts the separator: texts "ab" then "c" get positions 0 and 3.
    position_ += text.size() + 1;
}

void release(std::list<LMDocumentColumn*>& cells) {
    for (LMDocumentColumn* cell : cells) delete cell;
    cells.clear();
}

std::string joinedRowText(const std::list<LMDocumentColumn*>& cells, bool zeroAsEmpty) {
    std::string text;
    bool first = true;
    for (LMDocumentColumn* cell : cells) {
        if (!first) text += ' ';
        const ColumnData* data = cell ? cell->getColumnData() : nullptr;
        // The first cell always contributes its text even when typed Number; a null cell or a cell
        // without data adds only its blank.
        const bool skipNumber = !first && data && data->getDataType() == Number;
        first = false;
        if (!data || skipNumber) continue;
        const std::string& value = data->getDataAsString();
        // With zeroAsEmpty, cells "x", "0", "y" give "x  y".
        if (zeroAsEmpty && value == "0") continue;
        text += value;
    }
    return text;
}

}
}
