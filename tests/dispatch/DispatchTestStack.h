#pragma once
// An instance for the entry points that index on the caller's thread: a registry of its own, a
// real management database (this machine, an engine client, a cloud whose node is that client)
// and a stand-in engine host that takes every batch and records it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "indexing/LMFakeEngineHost.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/messages/catalogue/Catalogue.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"
#include "values/LMColumnTypes.h"

namespace dispatchtest {

constexpr const char* kInstance = "DispatchTest";
constexpr const char* kSecret = "dispatch-secret";
constexpr int64_t kMachineClient = 7; // this machine, "pushhost"
constexpr int64_t kEngineClient = 8;
constexpr int kCloud = 3;

// One batch the engine host received: the time factor it asks for, the client it names and the
// documents of all its buckets.
struct Batch {
    int64_t timeFactor = 0;
    int64_t clientId = 0;
    std::string documents;
};

class Stack {
public:
    // False with `error` set when any step fails.
    bool start(std::string& error) {
        if (!engine_.start()) return fail("the stand-in engine host did not start", error);
        lmtest::writeFile(dir_.file("registry.ini"),
                          std::string("[Platform]\nsInstanceName = ") + kInstance + "\nsSharedSecret = " + kSecret +
                              "\nsManagementDB = " + dir_.file("management.db") +
                              "\nsHomeDir = " + dir_.path() +
                              "\nnManagementDBBusyMs = 2000\nsPhysicalMachine = pushhost\nnClientId = 7\n");
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
        // An earlier call may have focused this thread elsewhere.
        KQPI_Focus::setFocus(kInstance);
        if (db_.open() != 0) return fail("management database: " + db_.lastError(), error);
        KQMgmtAdmin admin(db_);
        int64_t id = 0;
        if (admin.addClient({kMachineClient, "pushhost", "ph", "127.0.0.1", 8403}, id, error) != 0 ||
            admin.addClient({kEngineClient, "engine", "", "127.0.0.1", engine_.port()}, id, error) != 0 ||
            admin.addCloud("cloud", kCloud, id, error) != 0 ||
            admin.addNode("cloud", "engine", "127.0.0.1", 9030, 30, error) != 0)
            return false;
        return true;
    }

    // A template of free-text columns (one: every line is a record), with the separator flags
    // given (-1: none).
    bool addTemplate(const std::string& name, int64_t id, std::string& error, int64_t separatorFlags = -1,
                     int columns = 1) {
        LogMonitoring::TemplateXML t;
        for (int i = 0; i < columns; ++i) {
            auto& c = t.add_columns();
            c.set_columnName(i == 0 ? std::string("message") : "part" + std::to_string(i));
            c.set_dataType(LogMonitoring::String);
            c.set_typeFormat(LogMonitoring::FreeText);
        }
        if (separatorFlags >= 0) t.set_separatorFlags(separatorFlags);
        std::string xml;
        t.serialize(xml);
        int64_t got = 0;
        return KQMgmtAdmin(db_).addTemplate(name, 0, xml, id, got, error) == 0;
    }

    bool addPolicy(int64_t id, const std::string& name, std::vector<std::string> templates,
                   std::vector<std::pair<std::string, std::string>> properties, std::string& error) {
        KQMgmtAdmin::Policy p;
        p.id = id;
        p.name = name;
        p.templates = std::move(templates);
        p.properties = std::move(properties);
        int64_t got = 0;
        return KQMgmtAdmin(db_).addPolicy(p, got, error) == 0;
    }

    // Every batch received so far.
    std::vector<Batch> batches() const {
        std::vector<Batch> out;
        for (const auto& r : engine_.received()) {
            std::unique_ptr<CNMessageBase> m = XMLDecoder::decode(r.xml);
            if (!m) continue;
            if (auto* b = m->as<LogMonitoring::LMAddDocumentBucketsToCIReq>()) {
                Batch batch{b->timeFactor(), b->clientId(), {}};
                for (size_t i = 0; i < b->buckets_size(); ++i) batch.documents += b->buckets(i).documents();
                if (!batch.documents.empty()) out.push_back(std::move(batch));
            } else if (auto* d = m->as<LogMonitoring::LMAddDocumentsToCIReq>()) {
                if (d->documents().find("<doc") != std::string::npos)
                    out.push_back({0, d->clientId(), d->documents()});
            }
        }
        return out;
    }

    lmtest::FakeEngineHost& engine() { return engine_; }
    KQManagementDB& db() { return db_; }
    const lmtest::TempDir& dir() const { return dir_; }

private:
    static bool fail(const std::string& why, std::string& error) {
        error = why;
        return false;
    }

    lmtest::TempDir dir_{"lmdispatch"};
    lmtest::FakeEngineHost engine_{kSecret, lmtest::FakeEngineHost::replyWith(1, "")};
    KQManagementDB db_;
};

// The values of every field `name` in the documents, in order.
inline std::vector<std::string> fieldValues(const std::string& docs, const std::string& name) {
    std::vector<std::string> out;
    const std::string open = "<field name = \"" + name + "\">";
    for (size_t at = docs.find(open); at != std::string::npos; at = docs.find(open, at)) {
        at += open.size();
        out.push_back(docs.substr(at, docs.find("</field>", at) - at));
    }
    return out;
}

} // namespace dispatchtest
