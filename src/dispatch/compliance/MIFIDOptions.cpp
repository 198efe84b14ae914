/*
 * Turns the host's "key=value" argument list into MIFIDArguments. parseMIFIDArguments walks the
 * arguments in order. split cuts each one into a key and a value, and apply looks the key up in
 * kKeys, runs that key's setter on the options and also keeps the application id's text. Keys
 * outside the table are passed over without error, and a key given twice keeps its last value.
 */
#include "dispatch/compliance/MIFIDOptions.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/log/EvLMDebug.h"

namespace LogMonitoring {
namespace {

constexpr const char* kOp = "documentMatcherMIFID";

using Setter = void (*)(MIFIDOptions&, const std::string&);

// One table row: the argument key and the lambda that stores its value into the matching
// MIFIDOptions field.
struct KeyRule {
    const char* key;
    Setter set;
};

// Numbers are widened with their sign into the 64-bit fields.
const KeyRule kKeys[kMIFIDRecognisedKeys] = {
    {"literal.jid", [](MIFIDOptions& o, const std::string& v) { o.jobId = mifidNumber(v); }},
    {"literal.apid", [](MIFIDOptions& o, const std::string& v) { o.applicationId = mifidNumber(v); }},
    {"literal.clid", [](MIFIDOptions& o, const std::string& v) { o.sourceClientId = mifidNumber(v); }},
    {"literal.url", [](MIFIDOptions& o, const std::string& v) { o.fileKey = v; }},
    {"literal.conv", [](MIFIDOptions& o, const std::string& v) { o.fileName = v; }},
    {"literal.kqturboguid", [](MIFIDOptions& o, const std::string& v) { o.fileGuid = v; }},
    {"literal.afid", [](MIFIDOptions& o, const std::string& v) { o.archChunkId = mifidNumber(v); }},
    {"literal.afof", [](MIFIDOptions& o, const std::string& v) { o.archChunkOffset = mifidNumber(v); }},
    {"literal.vyn", [](MIFIDOptions& o, const std::string& v) { o.vestryNumber = mifidNumber(v); }},
    {"literal.atyp", [](MIFIDOptions& o, const std::string& v) { o.appTypeId = mifidNumber(v); }},
};
// Must match the literal.apid entry of kKeys, since apply compares with it only after a table
// match.
constexpr const char* kApplicationIdKey = "literal.apid";

// Splits one argument; false when it is not a usable "key=value".
bool split(const char* argument, std::string& key, std::string& value) {
    if (!argument) return false;
    const char* eq = std::strchr(argument, '=');
    if (!eq) return false;
    const size_t keyLength = static_cast<size_t>(eq - argument);
    // The key is the bytes before the first '='; e.g. "a=1" has a one-byte key and is refused, and
    // "=x" has none.
    if (keyLength < 2 || keyLength > kMIFIDMaxArgumentPart) return false;
    std::string_view v(eq + 1);
    // Each quote is taken off on its own: "abc" in quotes and abc followed by a lone quote both
    // give abc, and a value of one quote becomes empty.
    if (!v.empty() && v.front() == '"') v.remove_prefix(1);
    if (v.size() > 1 && v.back() == '"') v.remove_suffix(1);
    // The length limit applies to the value after its quotes are removed.
    if (v.size() > kMIFIDMaxArgumentPart) return false;
    key.assign(argument, keyLength);
    value.assign(v);
    return true;
}

// True when the key is one of the options (and then counted).
bool apply(const std::string& key, const std::string& value, MIFIDArguments& out) {
    for (const KeyRule& rule : kKeys) {
        if (key != rule.key) continue;
        rule.set(out.options, value);
        if (key == kApplicationIdKey) {
            // E.g. "1234567890" sets the flag and keeps "123456789", while the setter above has
            // already stored the number read from the full text.
            out.applicationIdTooLong = value.size() > kMIFIDMaxApplicationIdText;
            out.applicationIdText = out.applicationIdTooLong ? value.substr(0, kMIFIDMaxApplicationIdText) : value;
        }
        return true;
    }
    return false;
}

} // namespace

int32_t mifidNumber(const std::string& text) {
    // atoi is strtol cut to an int; the cut keeps the low 32 bits, so it is defined here.
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

int parseMIFIDArguments(char** arguments, int count, MIFIDArguments& out) {
    EvLMDebug log;
    int recognised = 0;
    // Every table match counts, repeats included, so ten copies of one key also end the reading.
    for (int p = 0; p < count && recognised < kMIFIDRecognisedKeys; ++p) {
        // A null array is read as null entries, which split refuses.
        const char* argument = arguments ? arguments[p] : nullptr;
        log.DebugLvl(kOp, 10, "Printing commandline inputs [%d] : [%s]", p, argument ? argument : "(null)");
        std::string key, value;
        if (!split(argument, key, value)) {
            if (p == 0) continue;
            log.Error(kOp, "Error: Invalid tokenList\n");
            return 1;
        }
        if (apply(key, value, out)) ++recognised;
    }
    return 0;
}

} // namespace LogMonitoring
