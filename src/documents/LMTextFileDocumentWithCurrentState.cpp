/*
 * Reads a text file only up to a last offset. The constructor and openDocument take that offset
 * from the file size, setOffset clamps positions to it, and isEOF reports the end there. Bytes
 * written after that point wait for a later run.
 */
#include "documents/LMTextFileDocumentWithCurrentState.h"

#include <algorithm>

namespace LogMonitoring {

LMTextFileDocumentWithCurrentState::LMTextFileDocumentWithCurrentState(const std::string& path, MonitoringType type)
    : LMTextFileDocument(path) {
    lastOffsetToRead_ = getSizeOfFile();
    monitoringType_ = static_cast<uint32_t>(type);
}

LMTextFileDocumentWithCurrentState::~LMTextFileDocumentWithCurrentState() = default;

int LMTextFileDocumentWithCurrentState::openDocument() {
    const int result = LMTextFileDocument::openDocument();
    // Takes the smaller of the current size and dataEnd(), so the limit never lies past either of
    // them.
    lastOffsetToRead_ = std::min<uint64_t>(getSizeOfFile(), dataEnd());
    return result;
}

void LMTextFileDocumentWithCurrentState::setOffset(unsigned long offset) {
    if (offset > lastOffsetToRead_) {
        debug_.DebugLvl("LMTextFileDocumentWithCurrentState::setOffset", 0,
                        "Current offset[%llu] is greater than getLastOffSetToRead [%llu]: so setting current "
                        "offset to maxoffset. logname %s",
                        static_cast<unsigned long long>(offset), static_cast<unsigned long long>(lastOffsetToRead_),
                        name_.c_str());
        // With a limit of 4096, a request for 5000 starts reading at 4096, where isEOF is already
        // true.
        offset = lastOffsetToRead_;
    }
    LMTextFileDocument::setOffset(offset);
}

void LMTextFileDocumentWithCurrentState::setLastOffsetToRead(unsigned long offset) { lastOffsetToRead_ = offset; }

unsigned long LMTextFileDocumentWithCurrentState::getLastOffsetToRead() const { return lastOffsetToRead_; }

void LMTextFileDocumentWithCurrentState::setLineNumber(unsigned long lineNumber) {
    // This checks offset_ as it stands when called, so setOffset must come first or an earlier
    // offset decides.
    lineNumber_ = offset_ != 0 ? lineNumber : 0;
}

bool LMTextFileDocumentWithCurrentState::isEOF() const {
    // This is true at the limit even while the file holds more bytes.
    return offset_ >= lastOffsetToRead_ || LMTextFileDocument::isEOF();
}

}
