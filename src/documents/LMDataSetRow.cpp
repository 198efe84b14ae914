/*
 * Wraps one generic data-set row. Each value gets a copy of its column definition and a cell whose
 * text is the value's text, except that Date and Time columns, which carry epoch seconds, are
 * shown as local date or time. The joined row text is cached after it is first built.
 */
#include "documents/LMDataSetRow.h"

#include <cstdlib>
#include <ctime>

#include "documents/LMDataSetCells.h"

namespace LogMonitoring {
namespace {

// strtoll rather than atoi: the text comes from the server, and atoi is undefined for a number
// out of range.
long long leadingNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A text that does not start with a number converts to 0, so it is shown as the epoch in local
// time.
std::string cellText(const Column& column, const std::string& text) {
    switch (column.dataType()) {
    case Date: return DataSetCells::localDate(static_cast<time_t>(leadingNumber(text)));
    case Time: return DataSetCells::localTime(static_cast<time_t>(leadingNumber(text)));
    default: return text;
    }
}

}

LMDataSetRow::LMDataSetRow(RowAsColumnList& row) : row_(row) { buildCells(); }

LMDataSetRow::~LMDataSetRow() { DataSetCells::release(cells_); }

void LMDataSetRow::buildCells() {
    // Old cells and definitions are dropped first, so a rebuild replaces the lists instead of
    // adding a second set.
    DataSetCells::release(cells_);
    definitions_.clear();
    DataSetCells::Builder b(cells_);
    for (size_t i = 0; i < row_.values_size(); ++i) {
        const ColumnDataValue& value = row_.values(i);
        const std::string text = value.has_valueText() ? value.valueText() : std::string();
        Column column = value.column() ? *value.column() : Column();
        definitions_.push_back(column);
        // When several cells have column id 0, the last one sets the row id.
        if (column.columnId() == 0) rowId_ = static_cast<unsigned long>(leadingNumber(text));
        b.add(column, cellText(column, text));
    }
}

std::list<LMDocumentColumn*> LMDataSetRow::getColumnList() {
    // Either list being empty sets off a full rebuild, which makes the two lists match again.
    if (cells_.empty() || definitions_.empty()) buildCells();
    return cells_;
}

std::string LMDataSetRow::toString() {
    getColumnList();
    // Only a non-empty text is kept; an empty result is worked out again on every call.
    if (text_.empty()) text_ = DataSetCells::joinedRowText(cells_, true);
    return text_;
}

}
