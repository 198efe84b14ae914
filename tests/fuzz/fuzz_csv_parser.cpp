// CSV logs are outside files: any bytes, with any choice of separators, must split into fields
// both from memory and read row by row as a file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "documents/LMCsvParser.h"

using LogMonitoring::LMCsvParser;

namespace {
constexpr size_t kMaxInput = 1u << 16;
// The first bytes choose the encasing, column and line separators (0 keeps the default) and the
// number of comment rows the header may follow.
constexpr size_t kSettings = 4;

void configure(LMCsvParser& parser, const uint8_t* settings) {
    parser.setFeildEncasingChar(static_cast<char>(settings[0]));
    parser.setcolumnSeprator(static_cast<char>(settings[1]));
    parser.setLineSeprator(static_cast<char>(settings[2]));
    parser.setHeaderRowsToSkip(settings[3] % 4);
}

void splitInMemory(const uint8_t* settings, const uint8_t* text, size_t size) {
    LMCsvParser parser;
    configure(parser, settings);
    // A buffer of exactly the text's size, without a terminating zero, so a read past it shows.
    std::unique_ptr<char[]> copy(new char[size]);
    std::copy(text, text + size, copy.get());
    std::vector<std::string> fields;
    unsigned length = static_cast<unsigned>(size);
    (void)parser.getColumns(fields, copy.get(), length);
}

void readAsFile(const uint8_t* settings, const uint8_t* text, size_t size) {
    FILE* file = fmemopen(const_cast<uint8_t*>(text), size, "rb");
    if (!file) return;
    {
        LMCsvParser parser;
        configure(parser, settings);
        if (parser.init(file)) {
            // Each row takes at least one byte, so more rows than bytes means a reader that
            // stopped moving.
            for (size_t rows = 0; parser.has_nextRows(); ++rows) {
                if (rows > size) {
                    std::fprintf(stderr, "more rows than bytes\n");
                    __builtin_trap();
                }
                (void)parser.get_row();
            }
        }
    }
    fclose(file);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettings || size > kMaxInput) return 0;
    const uint8_t* text = data + kSettings;
    const size_t textSize = size - kSettings;
    if (textSize == 0) return 0;
    splitInMemory(data, text, textSize);
    readAsFile(data, text, textSize);
    return 0;
}
