#pragma once
// Indexes one archived file as compliance records (record kind 10), with the compliance policy of
// the file's application. The policy details come from the management server once per
// application and are kept in the registry (section "Ostvane"): "MIFID_Property_APPID_<id>" holds
// the last answer, and "Update_MIFID_Property_APPID_<id>" = 1 asks for a fresh one at the next
// call. Nothing else outlives a call: each has its own index helper and document, runs on the
// caller's thread and takes no lock.
#include <cstdint>
#include <string>

#include "LMExport.h"

// Results of documentMatcherMIFID besides 0 and the document builder's own results.
constexpr int kMIFIDBadArguments = 1;
constexpr int kMIFIDPolicyUnavailable = 3850;
constexpr int kMIFIDDocumentFailed = 3849;

// `arguments` holds `count` texts "key=value" (see MIFIDOptions.h). 0 when the file was read to
// its end and the last batch handed to the index engine; see the constants above otherwise.
extern "C" LM_EXPORT int documentMatcherMIFID(char* filePath, char** arguments, int count);

namespace LogMonitoring {

// Base64 of UTF-16 (big endian) text of single-byte characters, decoded into `out` as that
// single-byte text, zero-terminated. The number of bytes the Base64 text decoded to; -1 (and an
// empty `out`) when the text would be 1000 bytes or more.
LM_EXPORT int decodeBase64MIFID(char* in, char* out);

} // namespace LogMonitoring
