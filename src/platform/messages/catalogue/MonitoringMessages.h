#pragma once
// Monitored policies: the content paths an engine host follows for a policy, as the management
// server hands them out.
#include "platform/messages/MessageMacros.h"
#include "platform/messages/catalogue/PolicyMessages.h"

// A folder (or one file) to follow, with the file filter applied inside a folder ("*.log"; empty:
// every file). For a file the filter is empty.
#define LM_FIELDS_LMContentPath(X)              \
    X(1, 1, Text, path, void)                   \
    X(2, 2, Text, fileFilter, void)
LM_MESSAGE(LogMonitoring, LMContentPath, 35, 940, 0, LM_FIELDS_LMContentPath)

// One policy a client follows: what a processing request carries for it (its own monitoring type,
// no uploaded files), its content paths and whether folders are followed into their subfolders.
#define LM_FIELDS_LMMonitoredPolicy(X)                                  \
    X(1, 1, Message, policy, LogMonitoring::MonitoringPolicyProps)      \
    X(2, 2, MessageList, contentPaths, LogMonitoring::LMContentPath)    \
    X(3, 3, Int64, includeSubfolders, void)
LM_MESSAGE(LogMonitoring, LMMonitoredPolicy, 35, 941, 0, LM_FIELDS_LMMonitoredPolicy)

// Asks for the policies a client monitors.
#define LM_FIELDS_LMGetMonitoredPoliciesReq(X) X(1, 1, Int64, clientId, void)
LM_MESSAGE(LogMonitoring, LMGetMonitoredPoliciesReq, 35, 942, 0, LM_FIELDS_LMGetMonitoredPoliciesReq)

// The policies a client monitors that have content paths; errorCode 0 on success.
#define LM_FIELDS_LMGetMonitoredPoliciesResp(X)                             \
    X(1, 1, MessageList, policies, LogMonitoring::LMMonitoredPolicy)        \
    X(2, 2, Int64, errorCode, void)
LM_MESSAGE(LogMonitoring, LMGetMonitoredPoliciesResp, 35, 943, 0, LM_FIELDS_LMGetMonitoredPoliciesResp)
