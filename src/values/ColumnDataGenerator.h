#pragma once
// Makes the typed value of one cell from its template column and text.
#include <cstdint>
#include <string>

#include "LMExport.h"
#include "values/ColumnData.h"

namespace LogMonitoring {

class Column;

// A new value owned by the caller, or null for a data type that has no typed value (4, 7 and
// any value not named). Reads the column's data type, type format, thousand-separator flag,
// decimal places and, for Date and Time columns, its custom format.
LM_EXPORT ColumnData* ColumnDataGenerator(Column& column, const std::string& text);

// What ColumnDataGenerator reads of a column. A reader makes a value for every cell of every
// record, and reading the column's message fields each time costs more than making most values;
// it takes these once per template instead.
struct LM_EXPORT ColumnSettings {
    ColumnSettings() = default;
    explicit ColumnSettings(const Column& column);

    int64_t dataType = -1;
    int64_t typeFormat = 0;
    bool thousands = false;
    int places = 0;
    bool hasCustomFormat = false;
    std::string customFormat;
};

// The same value as ColumnDataGenerator(column, text) for the column the settings were read from.
LM_EXPORT ColumnData* ColumnDataGenerator(const ColumnSettings& settings, std::string text);

}
