#pragma once
// The arguments a host passes with an archived file to index as compliance records: where the
// file came from in the archive. The options themselves (MIFIDOptions) travel with every record
// to the document builder, which is why they live with FilteredMessageInfo.
#include <cstddef>
#include <cstdint>
#include <string>

#include "documents/FilteredMessageInfo.h"

namespace LogMonitoring {

// What one argument list comes to. The application id is kept as the text given too: the
// registry names of its cached policy are made from that text, so "007" and "7" are cached apart.
struct MIFIDArguments {
    MIFIDOptions options;
    std::string applicationIdText = "0";
    bool applicationIdTooLong = false; // more than kMIFIDMaxApplicationIdText characters
};

// A key or a value longer than this is refused like an argument without "=".
constexpr size_t kMIFIDMaxArgumentPart = 65535;
constexpr size_t kMIFIDMaxApplicationIdText = 9;
// Arguments after the tenth recognised one are not read.
constexpr int kMIFIDRecognisedKeys = 10;

// Reads "key=value" arguments (a value may be enclosed in double quotes) into `out`. An argument
// without "=", with a key of fewer than two bytes or an over-long part is ignored at position 0
// (where hosts put their own name) and refused anywhere else: 1 then, else 0.
int parseMIFIDArguments(char** arguments, int count, MIFIDArguments& out);

// The number at the start of the text as atoi reads it: blanks, a sign, decimal digits.
int32_t mifidNumber(const std::string& text);

} // namespace LogMonitoring
