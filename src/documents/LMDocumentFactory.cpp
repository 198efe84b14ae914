/*
 * Maps a monitoring type to a new document that the caller owns. All three text-log types share
 * one text-file class, and the suite's event log gets a document built without a path. Data sets
 * come only from the overload that takes a policy and an id range; any other type gives null.
 */
#include "documents/LMDocumentFactory.h"

#include "documents/LMDataSet.h"
#include "documents/LMTextFileDocumentWithCurrentState.h"
#include "documents/QuilmarEventLogDocument.h"

namespace LogMonitoring {

LMDocument* LMDocumentFactory::getDocumentObject(std::string path, MonitoringType type) {
    switch (type) {
    case MonitoringTextLog:
    case MonitoringTextLogNoHeader:
    case MonitoringTextLogAlternate: return new LMTextFileDocumentWithCurrentState(path, type);
    // The suite's own event log lives in the management database: there is no path to read.
    case MonitoringQuilmarEventLog: return new QuilmarEventLogDocument(0, 0);
    default: return nullptr;
    }
}

LMDocument* LMDocumentFactory::getDocumentObject(unsigned long policyId, std::string name, MonitoringType type,
                                                 unsigned long firstId, unsigned long lastId) {
    // Any type other than a data set falls through to the path overload, and the policy and id
    // range are dropped.
    if (type == MonitoringDataSet) return new LMDataSet(policyId, std::move(name), firstId, lastId);
    return getDocumentObject(std::move(name), type);
}

}
