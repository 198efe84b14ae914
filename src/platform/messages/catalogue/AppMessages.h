#pragma once
// Application messages of the management server used by the engine.
#include "platform/messages/MessageMacros.h"
#include "platform/messages/catalogue/KqEntitiesMessages.h"

// One named property of a node.
#define LM_FIELDS_NameValuePair(X)  \
    X(1, 1, Text, name, void)       \
    X(5, 5, Text, value, void)
LM_MESSAGE(App, NameValuePair, 30, 900, 0, LM_FIELDS_NameValuePair)

// A node of a cloud: its client and its properties (among them "analyticsPort").
#define LM_FIELDS_CloudNodeInfo(X)                                  \
    X(1, 1, Message, client, KqEntities::ClientEntity)              \
    X(2, 2, MessageList, properties, App::NameValuePair)
LM_MESSAGE(App, CloudNodeInfo, 30, 1737, 0, LM_FIELDS_CloudNodeInfo)

// A request about the nodes of a cloud; the operation 1 asks for node metadata.
#define LM_FIELDS_CloudInfo(X)                                      \
    X(1, 1, Int64, operation, void)                                 \
    X(4, 4, MessageList, nodes, App::CloudNodeInfo)
LM_MESSAGE(App, CloudInfo, 30, 1740, 0x1E06B463, LM_FIELDS_CloudInfo)

// One line of a log file next to a matched record: its line number and text.
#define LM_FIELDS_QueryResultLine(X)        \
    X(1, 1, Int64, lineNumber, void)        \
    X(2, 2, Text, text, void)
LM_MESSAGE(App, QueryResultLine, 30, 902, 0, LM_FIELDS_QueryResultLine)

// One record an alert query matched: its content id (name), 1 (resultCount), its log line
// (results), where it comes from, the columns the rule asked to show and the lines around it in
// the same file.
#define LM_FIELDS_QueryResultsContainer(X)                          \
    X(1, 1, Text, name, void)                                       \
    X(2, 2, Int64, resultCount, void)                               \
    X(3, 3, Text, results, void)                                    \
    X(4, 4, Text, eventTime, void)                                  \
    X(5, 5, Text, filePath, void)                                   \
    X(6, 6, Int64, lineNumber, void)                                \
    X(7, 7, Text, clientName, void)                                 \
    X(8, 8, Int64, policyId, void)                                  \
    X(9, 9, MessageList, columns, App::NameValuePair)               \
    X(10, 10, MessageList, linesAbove, App::QueryResultLine)        \
    X(11, 11, MessageList, linesBelow, App::QueryResultLine)
LM_MESSAGE(App, QueryResultsContainer, 30, 901, 0, LM_FIELDS_QueryResultsContainer)

// What the index engine's alert handler found for one alert when it fired; it becomes the
// alert's description. totalCount: the matches in the window; the records are the newest
// matches (of the burst that fired, for an alert within minutes), newest first, at most a bounded
// number. Times are seconds since 1970.
#define LM_FIELDS_QueryResultsContainerList(X)                          \
    X(1, 1, MessageList, containers, App::QueryResultsContainer)        \
    X(2, 2, Int64, totalCount, void)                                    \
    X(3, 3, Int64, alertId, void)                                       \
    X(4, 4, Int64, alertType, void)                                     \
    X(5, 5, Int64, windowStart, void)                                   \
    X(6, 6, Int64, windowEnd, void)                                     \
    X(7, 7, Int64, thisManyTimes, void)                                 \
    X(8, 8, Int64, withinTheseManyMinutes, void)                        \
    X(9, 9, Int64, burstCount, void)                                    \
    X(10, 10, Int64, burstStart, void)                                  \
    X(11, 11, Int64, burstEnd, void)                                    \
    X(12, 12, Int64, previousCount, void)                               \
    X(13, 13, Text, query, void)                                        \
    X(14, 14, Text, additionalInfo, void)                               \
    X(15, 15, Text, timeZoneInfo, void)                                 \
    X(16, 16, Int64, addColumnsInEmail, void)
LM_MESSAGE(App, QueryResultsContainerList, 30, 476, 0, LM_FIELDS_QueryResultsContainerList)
