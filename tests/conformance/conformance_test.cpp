// The requests the engine sends to an index engine, and what must come back, run against lm-indexd
// and against a real Solr node: both must answer each case the same way. Cases are data, one JSON
// file each under cases/ (see cases/README.md); one test per engine and case, and one ctest entry
// per engine (conformance_lmindexd, conformance_solr).
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "documents/LMTextFileDocumentWithCurrentState.h"
#include "indexing/LMCIHelper.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/messages/catalogue/TemplateMessages.h"
#include "support/LoopbackHttp.h"
#include "support/SolrNode.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Cases and fixtures are found through a directory fixed when the test is built, so the binary
// does not depend on the directory it runs from.
const std::string kCaseDir = std::string(LM_CONFORMANCE_DIR) + "/cases";
const std::string kFixtureDir = std::string(LM_CONFORMANCE_DIR) + "/fixtures";

// ---- the engines, two nodes each (for shards): lm-indexd with its cores kept as tables
// ("lmindexd") and as segments ("segments"), and Solr ----

class Cluster {
public:
    // One engine under test, run as two nodes; a case picks a node by index 0 or 1, and no bounds
    // check guards the index.
    virtual ~Cluster() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Creates a core named `name` on node 0 or 1; false with why() set when the engine refuses.
    virtual bool createCore(int node, const std::string& name) = 0;
    int port(int node) const { return ports_[node]; }
    const std::string& why() const { return why_; }

protected:
    // Records the reason and returns false, so a failing step can be written as `return fail(...)`
    // or `ok || fail(...)`.
    bool fail(std::string w) {
        why_ = std::move(w);
        return false;
    }
    // Both ports are 0 until start() picks free loopback ports.
    int ports_[2] = {0, 0};
    std::string why_;
};

class IndexdCluster : public Cluster {
public:
    // `storage` is passed straight to lm-indexd's --storage option; the pointer is kept, not
    // copied, so it must outlive the cluster.
    explicit IndexdCluster(const char* storage) : storage_(storage) {}
    // Both ports are chosen before either node starts, because each node is given the other's
    // address in --shards-allow to accept it as a shard peer.
    bool start() override {
        ports_[0] = lmtest::freeLoopbackPort();
        ports_[1] = lmtest::freeLoopbackPort();
        for (int n = 0; n < 2; ++n) {
            const std::string peer = "127.0.0.1:" + std::to_string(ports_[1 - n]);
            // Each node gets its own data directory ("n0", "n1") inside one temporary directory.
            if (!procs_[n].start({LM_INDEXD_BIN, "--data", dir_.file("n" + std::to_string(n)), "--port",
                                  std::to_string(ports_[n]), "--shards-allow", peer, "--storage", storage_}))
                return fail("lm-indexd did not start");
            // A node counts as up only once it prints "listening on" within 15 seconds; otherwise
            // its output becomes the reason.
            if (procs_[n].waitForLine("listening on", 15s).empty()) return fail("lm-indexd: " + procs_[n].output());
        }
        return true;
    }
    void stop() override {
        for (auto& p : procs_) {
            // Skipping nodes that are not running lets stop() run after a start() that failed
            // halfway.
            if (!p.running()) continue;
            p.signal(SIGTERM);
            // SIGTERM first, then SIGKILL if the node has not exited after 10 seconds; the comma
            // joins both calls under the one if.
            if (p.wait(10s) == -1) p.signal(SIGKILL), p.wait(5s);
        }
    }
    bool createCore(int node, const std::string& name) override {
        lmtest::HttpReply r = lmtest::httpRequest(
            "GET", "http://127.0.0.1:" + std::to_string(ports_[node]) + "/solr/admin/cores?action=CREATE&name=" + name);
        // Any status but 200 fails, and the reply body becomes the reason.
        return r.status == 200 || fail("CREATE " + name + ": " + r.body);
    }

private:
    const char* storage_;
    lmtest::TempDir dir_{"lmconf"};
    lmtest::ChildProcess procs_[2];
};

class SolrCluster : public Cluster {
public:
    bool start() override {
        ports_[0] = lmtest::freeLoopbackPort();
        ports_[1] = lmtest::freeLoopbackPort();
        for (int n = 0; n < 2; ++n)
            if (!nodes_[n].start(ports_[n], {ports_[1 - n]})) return fail(nodes_[n].why());
        return true;
    }
    void stop() override {
        for (auto& n : nodes_) n.stop();
    }
    bool createCore(int node, const std::string& name) override {
        return nodes_[node].createCore(name) || fail(nodes_[node].why());
    }

private:
    lmtest::SolrNode nodes_[2];
};

// Started on first use by a case of that engine, stopped after the last test.
std::map<std::string, std::unique_ptr<Cluster>>& clusters() {
    // A function-local static, so the map exists before the first test uses it, whatever the order
    // of static initialisation.
    static std::map<std::string, std::unique_ptr<Cluster>> all;
    return all;
}

// Starts an engine's cluster the first time a case asks for it. A failed start is stored as a null
// entry, so later cases of that engine fail at once with a message instead of starting the nodes
// again.
Cluster* clusterFor(const std::string& engine, std::string& why) {
    auto& all = clusters();
    auto it = all.find(engine);
    if (it != all.end()) {
        if (!it->second) why = "the " + engine + " nodes did not start for an earlier case";
        return it->second.get();
    }
    std::unique_ptr<Cluster> c;
    // Any name but "solr" means lm-indexd; "segments" chooses segment storage, and every other
    // name chooses tables.
    if (engine == "solr") c = std::make_unique<SolrCluster>();
    else c = std::make_unique<IndexdCluster>(engine == "segments" ? "segments" : "tables");
    const bool ok = c->start();
    if (!ok) why = c->why();
    Cluster* raw = ok ? c.get() : nullptr;
    // The raw pointer is taken before the unique_ptr is moved into the map; the map keeps
    // ownership until the process ends.
    all.emplace(engine, ok ? std::move(c) : nullptr);
    return raw;
}

// Stops every cluster that started, once after the last test; null entries from failed starts are
// skipped.
struct StopClusters : ::testing::Environment {
    void TearDown() override {
        for (auto& [name, c] : clusters())
            if (c) c->stop();
    }
};
// Registration happens during static initialisation; googletest takes ownership of the environment
// and calls TearDown after all tests have run.
[[maybe_unused]] ::testing::Environment* const kStop = ::testing::AddGlobalTestEnvironment(new StopClusters);

// ---- documents exactly as the engine's builder writes them ----

class CollectingHelper : public LogMonitoring::LMCIHelper {
public:
    // Collects documents instead of uploading them, so a test sees exactly what the builder wrote.
    CollectingHelper() : LMCIHelper(2, "conformance") {}
    // Called by the builder once per finished document; appending currentDoc joins every record's
    // document into one string, and returning 0 reports success.
    int addToDocList() override {
        docs += currentDoc;
        return 0;
    }
    std::string docs;
};

// The documents of every record of a fixture log, read through the demo's access-log template (the
// format lm-genlog writes) as an indexing run reads them.
std::string builderDocuments(const std::string& logName) {
    using namespace LogMonitoring;
    std::string text = lmtest::readFile(std::string(LM_SOURCE_DIR) + "/examples/access-log.template.xml");
    // The decoded message owns the template, and the document keeps only a pointer to it, so a
    // copy is made that lives until the end of this function.
    std::unique_ptr<CNMessageBase> m(XMLDecoder::unSerialize(text, nullptr));
    const TemplateXML* t = m ? m->as<TemplateXML>() : nullptr;
    // An unreadable template gives no documents; the caller reports that as a failure.
    if (!t) return {};
    TemplateXML tmpl = *t;
    const std::string path = kFixtureDir + "/" + logName;
    LMTextFileDocumentWithCurrentState doc(path, MonitoringTextLog);
    doc.setTemplateXml(&tmpl);
    if (doc.openDocument() != 0) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    // Fixed ids and names stand in for those an indexing run takes from its policy and template,
    // so every engine receives the same document text.
    FilteredMessageInfo info;
    info.uniqueFileId = 3;
    info.templateId = 100;
    info.monitoringPolicyId = 5;
    info.source = path;
    info.templateName = "access-log";
    info.policyName = "web-access";
    // A single Line is reused: each row overwrites its number and text before it reaches the
    // builder.
    info.lines.assign(1, Line());
    CollectingHelper helper;
    LMDocument* d = &doc;
    // read() hands over ownership of each row, and null ends the loop; the unique_ptr frees each
    // row after its document is built.
    while (LMDocumentRow* raw = doc.read()) {
        std::unique_ptr<LMDocumentRow> row(raw);
        info.lines.front().lineNumber = static_cast<uint32_t>(row->getLineNumber());
        info.lines.front().text = row->toString();
        // One failing row throws away every document built so far.
        if (helper.handleGenerateCIXML(d, row.get(), info) != 0) {
            ADD_FAILURE() << "the builder failed on line " << row->getLineNumber();
            return {};
        }
    }
    return helper.docs;
}

// ---- cases ----

struct Names {
    // Maps a placeholder name, without braces, to the text that replaces "{name}" in case files.
    std::map<std::string, std::string> values;
    std::string apply(std::string s) const {
        for (const auto& [k, v] : values) {
            const std::string key = "{" + k + "}";
            // The search resumes after the inserted value, so a value that itself contains "{k}"
            // is not replaced again and cannot loop forever.
            for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + v.size()))
                s.replace(at, key.size(), v);
        }
        return s;
    }
    // Substitutes inside every string of a JSON tree, in object values and array items alike;
    // object keys and non-string leaves stay as they are.
    json apply(const json& j) const {
        if (j.is_string()) return apply(j.get<std::string>());
        if (j.is_array() || j.is_object()) {
            json out = j;
            for (auto& [k, v] : out.items()) v = apply(v);
            return out;
        }
        return j;
    }
};

// Formats in UTC as Solr date text, e.g. 0 becomes "1970-01-01T00:00:00Z"; the 20 characters and
// terminator fit in 32 bytes.
std::string isoTime(time_t t) {
    char buf[32];
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv);
    return buf;
}

Names namesFor(const Cluster& c, const std::string& stem) {
    Names n;
    // Core names come from the case file's name, so cases running against the same cluster never
    // share a core; the case "sort" uses cores "cf_sort" and "cf_sort_b".
    n.values["core"] = "cf_" + stem;
    n.values["core2"] = "cf_" + stem + "_b";
    n.values["node1"] = "127.0.0.1:" + std::to_string(c.port(0));
    n.values["node2"] = "127.0.0.1:" + std::to_string(c.port(1));
    // An instant one hour in the past, for cases that need a time before the documents they index.
    n.values["recent"] = isoTime(std::time(nullptr) - 3600);
    return n;
}

// What an answer says, whichever wire format it came in.
struct Answer {
    long http = 0;
    bool parsed = false;
    std::string format;  // "json", "xml" or empty
    long status = -1;  // responseHeader.status; -1 when absent
    // -1 when the answer has no result section.
    long numFound = -1;
    bool hasError = false;
    // Each document becomes a JSON object whether it arrived as JSON or XML, so cases compare
    // documents the same way for both formats.
    json docs = json::array();
    json raw;  // the JSON answer as is (wt=json only)
};

// Converts one Solr XML value element into JSON by its element name; "arr" recurses into its
// children, and any other element, str or date included, comes back as its text.
json xmlValue(const pugi::xml_node& n) {
    const std::string type = n.name();
    const std::string text = n.child_value();
    if (type == "long" || type == "int") return std::strtoll(text.c_str(), nullptr, 10);
    if (type == "float" || type == "double") return std::strtod(text.c_str(), nullptr);
    if (type == "bool") return text == "true";
    if (type == "arr") {
        json a = json::array();
        for (pugi::xml_node k : n.children()) a.push_back(xmlValue(k));
        return a;
    }
    return text;
}

Answer readAnswer(const lmtest::HttpReply& r) {
    Answer a;
    a.http = r.status;
    // Parsing without exceptions gives a discarded value on bad input, so a body that is not JSON
    // falls through to the XML reader.
    json j = json::parse(r.body, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
        a.parsed = true;
        a.format = "json";
        a.raw = j;
        // The default -1L keeps the long type, so a missing header gives -1 rather than an error.
        a.status = j.value("/responseHeader/status"_json_pointer, -1L);
        a.hasError = j.contains("error");
        if (j.contains("response") && j["response"].is_object()) {
            a.numFound = j["response"].value("numFound", -1L);
            a.docs = j["response"].value("docs", json::array());
        }
        return a;
    }
    pugi::xml_document doc;
    // A body that is neither JSON nor XML leaves parsed false with only the HTTP status filled in.
    if (!doc.load_buffer(r.body.data(), r.body.size())) return a;
    pugi::xml_node resp = doc.child("response");
    if (!resp) return a;
    a.parsed = true;
    a.format = "xml";
    pugi::xml_node status = resp.find_child_by_attribute("lst", "name", "responseHeader")
                                .find_child_by_attribute("int", "name", "status");
    if (status) a.status = status.text().as_int(-1);
    a.hasError = static_cast<bool>(resp.find_child_by_attribute("lst", "name", "error"));
    // Only the result named "response" is read; other result elements are ignored.
    if (pugi::xml_node result = resp.find_child_by_attribute("result", "name", "response")) {
        a.numFound = result.attribute("numFound").as_llong(-1);
        for (pugi::xml_node d : result.children("doc")) {
            json o = json::object();
            // Each field is keyed by its "name" attribute, so a repeated name keeps only its last
            // value.
            for (pugi::xml_node f : d.children()) o[f.attribute("name").value()] = xmlValue(f);
            a.docs.push_back(o);
        }
    }
    return a;
}

// Builds one HTTP request from a case step: placeholders are replaced in the path, in every
// parameter name and value, and in a text body, and the request goes to `port` on the loopback
// address.
lmtest::HttpReply send(const json& req, const Names& names, int port) {
    const std::string method = req.value("method", "GET");
    std::vector<std::pair<std::string, std::string>> params;
    // Each parameter is a two-item array, name then value; a list keeps order and repeats, which
    // Solr parameters such as fq allow.
    for (const json& p : req.value("params", json::array()))
        params.emplace_back(names.apply(p.at(0).get<std::string>()), names.apply(p.at(1).get<std::string>()));
    std::string body;
    if (req.contains("body")) {
        const json& b = req["body"];
        if (b.is_string()) body = names.apply(b.get<std::string>());
        // The engine's upload wraps the builder's documents exactly so (see indexToCI).
        else if (b.contains("builderAdd")) {
            const std::string docs = builderDocuments(b["builderAdd"]);
            if (docs.empty()) ADD_FAILURE() << "the builder made no documents of " << b["builderAdd"];
            // Setting LM_CONFORMANCE_SHOW prints the builder's documents to stderr, to inspect
            // what a case sends.
            if (std::getenv("LM_CONFORMANCE_SHOW")) std::fprintf(stderr, "%s\n", docs.c_str());
            body = "<add> " + docs + " </add>";
        }
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + names.apply(req.at("path").get<std::string>());
    const std::string query = lmtest::encodeQuery(params);
    if (!query.empty()) url += "?" + query;
    // Requests without a contentType go out as UTF-8 XML.
    return lmtest::httpRequest(method, url, body, req.value("contentType", "text/xml; charset=UTF-8"));
}

// A document matches when every field the expectation names has that value; null: absent.
bool docMatches(const json& want, const json& got) {
    for (const auto& [k, v] : want.items()) {
        // A null in the expectation demands that the field is absent; any other value must be
        // present and equal as JSON, so 5 and "5" differ.
        if (v.is_null() ? got.contains(k) : !got.contains(k) || got[k] != v) return false;
    }
    return true;
}

// With `ordered` false each expected document may match any returned document, but each returned
// document serves only one expectation, so two identical expectations need two matching documents.
void checkDocs(const json& want, const json& got, bool ordered) {
    // An ASSERT ends only this function, so a count mismatch skips the per-document checks while
    // the caller's checks go on.
    ASSERT_EQ(want.size(), got.size()) << "documents: " << got.dump();
    std::vector<bool> used(got.size(), false);
    for (size_t i = 0; i < want.size(); ++i) {
        if (ordered) {
            EXPECT_TRUE(docMatches(want[i], got[i])) << "document " << i << ": want " << want[i].dump() << "\n got "
                                                     << got[i].dump();
            continue;
        }
        bool found = false;
        for (size_t g = 0; g < got.size() && !found; ++g)
            if (!used[g] && docMatches(want[i], got[g])) used[g] = found = true;
        EXPECT_TRUE(found) << "no document like " << want[i].dump() << " in " << got.dump();
    }
}

void checkAnswer(const json& expect, const Answer& a, const std::string& body) {
    // Failure messages show at most the first 1500 characters of the body.
    const std::string shown = body.substr(0, 1500);
    // An expectation without "http" requires status 200.
    EXPECT_EQ(expect.value("http", 200L), a.http) << shown;
    if (expect.contains("status")) {
        EXPECT_TRUE(a.parsed) << shown;
        EXPECT_EQ(expect["status"].get<long>(), a.status) << shown;
    }
    if (expect.contains("format")) {
        EXPECT_EQ(expect["format"].get<std::string>(), a.format) << shown;
    }
    if (expect.contains("error")) {
        // An error counts as shown either by an error section in the answer or by any HTTP status
        // of 400 or more.
        EXPECT_EQ(expect["error"].get<bool>(), a.hasError || a.http >= 400) << shown;
    }
    if (expect.contains("numFound")) {
        EXPECT_EQ(expect["numFound"].get<long>(), a.numFound) << shown;
    }
    // Documents are compared in order unless the case sets "ordered" to false.
    if (expect.contains("docs")) checkDocs(expect["docs"], a.docs, expect.value("ordered", true));
    // Each entry checks a JSON pointer into the raw answer: with "equals" the value must be there
    // and equal; without it the path must be absent. An XML answer has no raw JSON, so every
    // "equals" check on it fails.
    for (const json& c : expect.value("json", json::array())) {
        const json::json_pointer p(c.at("pointer").get<std::string>());
        if (c.contains("equals")) {
            EXPECT_TRUE(a.raw.contains(p) && a.raw[p] == c["equals"]) << c.dump() << " in " << shown;
        } else {
            EXPECT_FALSE(a.raw.contains(p)) << c.dump() << " in " << shown;
        }
    }
}

struct CaseParam {
    std::string engine;
    std::string file;
};

// googletest calls this to print a parameter in failure messages, e.g. "solr facets.json".
void PrintTo(const CaseParam& p, std::ostream* os) { *os << p.engine << " " << p.file << ".json"; }

std::vector<CaseParam> allCases() {
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code overload turns a missing case directory into an empty list instead of an
    // exception at registration time.
    for (const auto& e : fs::directory_iterator(kCaseDir, ec))
        if (e.path().extension() == ".json") files.push_back(e.path().stem().string());
    // Sorting fixes the order of tests, which directory iteration does not guarantee.
    std::sort(files.begin(), files.end());
    std::vector<CaseParam> out;
    // Every case file runs once per engine: lm-indexd with tables, lm-indexd with segments, and
    // Solr.
    for (const char* engine : {"lmindexd", "segments", "solr"})
        for (const auto& f : files) out.push_back({engine, f});
    return out;
}

class Conformance : public ::testing::TestWithParam<CaseParam> {};

TEST_P(Conformance, AnswersAgree) {
    const CaseParam& p = GetParam();
    // A case file that is not JSON fails only its own test.
    const json c = json::parse(lmtest::readFile(kCaseDir + "/" + p.file + ".json"), nullptr, false);
    ASSERT_FALSE(c.is_discarded()) << p.file << " is not JSON";
    std::string why;
    Cluster* cluster = clusterFor(p.engine, why);
    ASSERT_NE(nullptr, cluster) << why;
    const Names names = namesFor(*cluster, p.file);
    // A case without "cores" gets one core "{core}" on node 0; an entry is either a name or an
    // object with "name" and an optional "node".
    for (const json& core : c.value("cores", json::array({"{core}"}))) {
        const int node = core.is_object() ? core.value("node", 0) : 0;
        const std::string name = names.apply(core.is_object() ? core.at("name").get<std::string>() : core.get<std::string>());
        ASSERT_TRUE(cluster->createCore(node, name)) << cluster->why();
    }
    int step = 0;
    for (const json& s : c.at("steps")) {
        // The trace names the file, the step number and its "what", so a failed check shows which
        // step it came from.
        SCOPED_TRACE(p.file + " step " + std::to_string(step++) + ": " + s.value("what", ""));
        // Each step may target another node, for shard requests that span both.
        const lmtest::HttpReply r = send(s.at("request"), names, cluster->port(s.value("node", 0)));
        // The expectation goes through the same substitution, so expected values may mention the
        // ports or core names of this run.
        checkAnswer(names.apply(s.value("expect", json::object())), readAnswer(r), r.body);
    }
}

// Test names join engine and file stem, e.g. "solr_facets".
INSTANTIATE_TEST_SUITE_P(Cases, Conformance, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<CaseParam>& i) { return i.param.engine + "_" + i.param.file; });

}  // namespace
