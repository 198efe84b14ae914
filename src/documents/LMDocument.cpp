/*
 * Base document that keeps the name, monitoring type, offset, line and file counters, policy id
 * and template pointers for derived documents. Many members here are placeholders: locale, user
 * id, last offset to read, header rows and the CSV flag store nothing and read as 0, false or
 * empty. A derived document overrides whichever of these it needs.
 */
#include "documents/LMDocument.h"

namespace LogMonitoring {

LMDocument::LMDocument(const std::string& name) : name_(name) {}

LMDocument::LMDocument(const std::string& name, MonitoringType type)
    : name_(name), monitoringType_(static_cast<uint32_t>(type)) {}

// The templates belong to the caller and are never released here.
LMDocument::~LMDocument() = default;

// Both getters always answer 0, and the matching setters below discard their argument.
unsigned long LMDocument::getLocale() { return 0; }
unsigned long LMDocument::getUserId() { return 0; }
void LMDocument::setLocale(unsigned long) {}
void LMDocument::setUserId(unsigned long) {}
void LMDocument::setOffset(unsigned long offset) { offset_ = offset; }
unsigned long LMDocument::getOffset() const { return offset_; }
// The last offset to read is never stored, so its getter always answers 0 whatever was set.
void LMDocument::setLastOffsetToRead(unsigned long) {}
unsigned long LMDocument::getLastOffsetToRead() const { return 0; }
void LMDocument::setLineNumber(unsigned long lineNumber) { lineNumber_ = lineNumber; }
unsigned long LMDocument::getLineNumber() const { return lineNumber_; }
void LMDocument::setFileId(unsigned int fileId) { fileId_ = fileId; }
unsigned int LMDocument::getFileId() const { return fileId_; }
void LMDocument::setMonitoringPolicyId(unsigned int policyId) { monitoringPolicyId_ = policyId; }
unsigned int LMDocument::getMonitoringPolicyId() const { return monitoringPolicyId_; }
void LMDocument::setHeaderLinesNum(unsigned long count) { headerLineCount_ = count; }
unsigned long LMDocument::getHeaderLinesNum() const { return headerLineCount_; }
std::string LMDocument::getDocumentName() const { return name_; }
// The base document has no header rows, so the requested count is ignored and the list is empty.
std::list<LMDocumentRow*> LMDocument::readHeader(unsigned long) { return {}; }
// Only the pointer is kept, so the template must outlive any read that uses it.
void LMDocument::setTemplateXml(TemplateXML* templateXml) { template_ = templateXml; }
TemplateXML* LMDocument::getTemplateXml() { return template_; }
void LMDocument::setSecondaryTemplateXml(TemplateXML* templateXml) { secondaryTemplate_ = templateXml; }
TemplateXML* LMDocument::getSecondaryTemplateXml() { return secondaryTemplate_; }
void LMDocument::setCountLinesOnly(bool countOnly) { countLinesOnly_ = countOnly; }
// The flag and its number are always set together in one call.
void LMDocument::setOlderThanEvent(bool olderThan, int number) {
    olderThanEvent_ = olderThan;
    olderThanEventNumber_ = number;
}
unsigned int LMDocument::getMonitoringType() { return monitoringType_; }
void LMDocument::setCaptureHeader(bool capture) { captureHeader_ = capture; }
bool LMDocument::getCaptureHeader() { return captureHeader_; }
// The CSV flag is dropped; only a derived document can act on it.
void LMDocument::setIsCSV(bool) {}
void LMDocument::setSecondarytemplateId(int id) { secondaryTemplateId_ = id; }

// False says no row start is known, and the output argument is left as it was.
bool LMDocument::getLastRowStart(unsigned long&) const { return false; }

}
