#pragma once
// A policy's templates as the answers carry them: every template, primary first, each with its
// id, name, definition and type. Shared by the answers that list them (the template list and the
// compliance policy).
#include <cstdint>
#include <string>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"

namespace LMMgmt {

// Fills `msg`'s template list (any message with LMTemplate list accessors); kDatabaseError with
// `error` set when they cannot be read.
template <class Message>
int readPolicyTemplates(KQManagementDB& db, int64_t policyId, Message& msg, std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT t.id, t.name, t.xml, t.type FROM policy_templates pt "
                                  "JOIN templates t ON t.id = pt.template_id WHERE pt.policy_id = ? "
                                  "ORDER BY pt.position");
    q.bind(1, policyId);
    msg.set_templates_empty();
    while (q.step()) {
        auto& t = msg.add_templates();
        t.mutable_templateEntity().set_templateId(q.getInt(0));
        t.mutable_templateEntity().set_templateName(q.getText(1));
        t.set_templateXml(q.getText(2));
        t.set_templateType(q.getInt(3));
    }
    if (!q.failed()) return kOk;
    error = "cannot read the templates of policy " + std::to_string(policyId) + ": " + db.lastError();
    return kDatabaseError;
}

} // namespace LMMgmt
