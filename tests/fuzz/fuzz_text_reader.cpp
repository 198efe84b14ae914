// Log files are outside input: any bytes, in any encoding, must read into records through a
// template without fault, whatever the reading options and wherever a resumed read starts.
//
// The input is written to one temporary file per process and read back through the real file
// reader, so the block reader, the encoding detection and the record assembly all take part.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <unistd.h>

#include "../documents/DocumentTestHelpers.h"
#include "documents/LMTextFileDocument.h"
#include "documents/LMTextFileDocumentWithCurrentState.h"
#include "platform/log/EvLMDebug.h"

using namespace LogMonitoring;

namespace {
constexpr size_t kMaxInput = 1u << 16;
// The first two bytes are options (see Options); the rest is the file.
constexpr size_t kOptionBytes = 2;

std::string g_path; // the scratch file, rewritten by every run

struct Options {
    unsigned templateKind; // bits 0-1
    bool secondaryKeys;    // bit 2
    bool shortRecords;     // bit 3: a tiny record bound, to reach the truncation paths
    bool withState;        // bit 4: the reader that also reads header lines
    bool resume;           // bit 5: start at the offset given by the second byte
    bool countOnly;        // bit 6
    unsigned offset;
};

Options optionsOf(const uint8_t* data) {
    const uint8_t b = data[0];
    return {b & 3u, (b & 4) != 0, (b & 8) != 0, (b & 16) != 0, (b & 32) != 0, (b & 64) != 0, data[1]};
}

// The examples' access-log layout: date, time, three words, three numbers, free text.
TemplateXML accessLog() {
    using doctest::makeTemplate;
    return makeTemplate({{Date, DayMonthYearDash},
                         {Time, HoursMinutesSeconds},
                         {String, FreeText},
                         {String, FreeText},
                         {String, FreeText},
                         {Number, Decimal},
                         {Number, Decimal},
                         {Number, Decimal},
                         {String, FreeText}});
}

TemplateXML templateFor(unsigned kind) {
    switch (kind) {
    case 1: return accessLog();
    case 2: return doctest::makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 8); // CSV
    case 3: {
        TemplateXML t = doctest::numberWordText();
        t.set_lineDelimiter("||");
        t.set_unanchored(1);
        return t;
    }
    default: return doctest::numberWordText();
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}

// Every row and header line comes from at least one line of the file, and every line but the
// last takes at least one byte.
void checkBound(size_t rows, size_t bytes) {
    if (rows > bytes + 1) fail("more records than lines in the file");
}

void readFile(const Options& o, size_t bytes) {
    TemplateXML primary = templateFor(o.templateKind);
    TemplateXML keys = doctest::makeTemplate({{String, FreeText, "user"}, {Number, Decimal, "took"},
                                              {String, FreeText, "User Name"}});
    std::unique_ptr<LMTextFileDocument> doc =
        o.withState ? std::make_unique<LMTextFileDocumentWithCurrentState>(g_path, MonitoringTextLog)
                    : std::make_unique<LMTextFileDocument>(g_path);
    doc->setTemplateXml(&primary);
    if (o.templateKind == 2) doc->setIsCSV(true);
    if (o.secondaryKeys) doc->setSecondaryTemplateXml(&keys);
    if (o.shortRecords) doc->setMaxRecordLength(16);
    if (o.countOnly) doc->setCountLinesOnly(true);
    if (o.resume) doc->setOffset(o.offset);
    if (doc->openDocument() != 0) return;
    size_t rows = 0;
    if (o.withState) {
        for (LMDocumentRow* header : doc->readHeader(2)) {
            ++rows;
            delete header;
        }
    }
    while (LMDocumentRow* row = doc->read()) {
        (void)row->toString();
        (void)doctest::cellTexts(*row);
        for (LMDocumentColumn* cell : row->getSecondaryColumnList())
            if (cell && cell->getColumnData()) (void)cell->getColumnData()->getDataAsString();
        delete row;
        checkBound(++rows, bytes);
    }
    doc->closeDocument();
}

void removeScratch() {
    if (!g_path.empty()) unlink(g_path.c_str());
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EvLMDebug::setLogFile("/dev/null");
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lm_fuzz_text_reader_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    close(fd);
    g_path = pattern;
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes || size > kMaxInput) return 0;
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) std::abort();
    const size_t bytes = size - kOptionBytes;
    if (std::fwrite(data + kOptionBytes, 1, bytes, f) != bytes) std::abort();
    std::fclose(f);
    readFile(optionsOf(data), bytes);
    return 0;
}
