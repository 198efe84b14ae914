/*
 * Builds the typed value of one cell from its text and its column's settings. The Column overload
 * reads those settings into a ColumnSettings and passes them to the settings overload. That
 * overload picks the subclass first by data type and then by type format. Date and Time columns in
 * an epoch format get an integer or float value instead of a date or time value. The caller owns
 * the object returned.
 */
#include "values/ColumnDataGenerator.h"

#include <utility>

#include "platform/messages/catalogue/TemplateMessages.h"
#include "values/DateColumnData.h"
#include "values/EntityColumnData.h"
#include "values/FloatColumnData.h"
#include "values/IntColumnData.h"
#include "values/ListColumnData.h"
#include "values/StringColumnData.h"
#include "values/TimeColumnData.h"

namespace LogMonitoring {

// Optional fields that are absent fall back to no thousand separator, zero decimal places and no
// custom format.
ColumnSettings::ColumnSettings(const Column& column)
    : dataType(column.dataType()),
      typeFormat(column.typeFormat()),
      thousands(column.has_useThousandSeparator() && column.useThousandSeparator() != 0),
      places(column.has_decimalPlaces() ? static_cast<int>(column.decimalPlaces()) : 0),
      hasCustomFormat(column.has_customFormat()),
      customFormat(column.has_customFormat() ? column.customFormat() : std::string()) {}

ColumnData* ColumnDataGenerator(Column& column, const std::string& text) {
    return ColumnDataGenerator(ColumnSettings(column), text);
}

ColumnData* ColumnDataGenerator(const ColumnSettings& settings, std::string text) {
    const auto format = static_cast<TypeFormat>(settings.typeFormat);
    const bool thousands = settings.thousands;
    const int places = settings.places;
    // Null tells the date and time values that there is no custom format. The pointer borrows
    // settings.customFormat and is only passed to constructors within this call.
    const char* custom = settings.hasCustomFormat ? settings.customFormat.c_str() : nullptr;
    switch (settings.dataType) {
    // Only the FloatingPoint format makes a float value. Every other format of a Number column,
    // including unknown ones, makes an integer value.
    case Number:
        if (format == FloatingPoint) return new FloatColumnData(format, std::move(text), places, thousands);
        return new IntColumnData(format, std::move(text), thousands);
    case String: return new StringColumnData(format, std::move(text));
    case Date:
        if (format == EpochSeconds) return new IntColumnData(format, std::move(text), false);
        if (format == EpochSecondsFraction) return new FloatColumnData(format, std::move(text), places, false);
        return new DateColumnData(format, std::move(text), custom);
    case Time:
        if (format == EpochSeconds) return new IntColumnData(format, std::move(text), false);
        if (format == EpochSecondsFraction) return new FloatColumnData(format, std::move(text), places, false);
        return new TimeColumnData(format, std::move(text), custom);
    case List: return new ListColumnData(format, std::move(text));
    case Entity: return new EntityColumnData(format, std::move(text));
    // Timestamp values never parse thousand separators. Only FloatingPoint keeps a fraction.
    case Timestamp:
        if (format == FloatingPoint) return new FloatColumnData(format, std::move(text), places, false);
        return new IntColumnData(format, std::move(text), false);
    // A data type that is not listed gives the caller no value at all.
    default: return nullptr;
    }
}

}
