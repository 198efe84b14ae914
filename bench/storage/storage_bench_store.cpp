// lm-indexd's core kept as segments (IndexCore with CoreStorage::Segments: the segment store, its
// background merges, its searches) on the documents and queries of the prototypes, so its figures
// stand beside theirs. Everything but HTTP and XML: documents arrive as (name, value) pairs,
// queries as text through the engine's parser. Each batch is one update request, durable when
// `apply` returns.
#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "IndexCore.h"
#include "segments/SegmentStore.h"
#include "SolrQuery.h"
#include "StorageBenchDocs.h"
#include "UpdateRequest.h"

using namespace storagebench;
using namespace lmindexd;

namespace {

// One search as request text: the main query, its filter queries, and the eventTime sort
// direction.
struct TextQuery {
    std::string q;
    std::vector<std::string> fq;
    bool descending = true;
};

// The prototypes' four queries as a search request would send them.
std::vector<TextQuery> textQueries() {
    // The order matches gen.queries(), so text[k] is checked against gen.expected().q[k]. Index 3
    // is *:*, which the replace check reuses.
    return {
        {"status_if:503 AND method_sf:DELETE",
         {"MonitoringPolicyId:5", "eventTime:[2026-12-03T10:00:00Z TO 2026-12-03T12:00:00Z]"}, true},
        {"eventTime:[2026-12-03T06:00:00Z TO 2026-12-03T06:28:47Z]", {}, false},
        {"method_sf:GET", {}, true},
        {"*:*", {}, true},
    };
}

// Takes the documents by value so that each name and value can be moved into its Add command
// rather than copied.
std::vector<UpdateCommand> commandsOf(std::vector<Doc> docs) {
    std::vector<UpdateCommand> out(docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        out[i].type = UpdateCommand::Type::Add;
        for (Field& f : docs[i].fields) out[i].doc.fields.emplace_back(std::move(f.name), std::move(f.value));
    }
    return out;
}

bool search(IndexCore& core, const TextQuery& tq, Answer& a, std::string& error) {
    QueryParser parser;
    auto q = parser.parse(tq.q, error);
    if (!q) return false;
    // request holds raw pointers. q owns the main query and keep owns the filters, and all of them
    // must stay alive until core.search returns.
    std::vector<std::unique_ptr<QueryNode>> keep;
    SearchRequest request;
    request.query = q.get();
    for (const std::string& f : tq.fq) {
        keep.push_back(parser.parse(f, error));
        if (!keep.back()) return false;
        request.filters.push_back(keep.back().get());
    }
    request.sort.push_back({"eventTime", tq.descending});
    request.rows = 10;
    SearchResult result;
    if (core.search(request, result, error) != kOk) return false;
    a = Answer{};
    a.numFound = static_cast<uint64_t>(result.numFound);
    // A result document without a contentid contributes an empty id.
    for (const IndexDocument& d : result.docs) a.ids.push_back(d.value("contentid") ? *d.value("contentid") : "");
    return true;
}

// What the committed segments of the core's file hold in memory once opened, by part.
void printSegmentMemory(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".db") continue;
        sqlite3* db = nullptr;
        std::string error;
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            seg::SegmentStore store(db);
            if (store.open(error)) {
                const auto view = store.view();
                seg::SegmentMemory m;
                uint64_t lookups = 0;
                for (const seg::StoreSegment& s : view->segments) {
                    m += s.segment->memory();
                    lookups += s.ids->memoryBytes();
                }
                const auto mb = [](uint64_t b) { return static_cast<double>(b) / 1e6; };
                std::printf("segments in memory (%zu): %.1f MB: terms %.1f, postings %.1f, columns %.1f, stored %.1f, "
                            "contentids %.1f + lookup %.1f\n",
                            view->segments.size(), mb(m.total() + lookups), mb(m.terms), mb(m.postings), mb(m.columns),
                            mb(m.stored), mb(m.contentIds), mb(lookups));
            }
        }
        if (!error.empty()) std::fprintf(stderr, "segment memory: %s\n", error.c_str());
        sqlite3_close(db);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    // Line buffering makes each report line appear as soon as it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::filesystem::create_directories(o.dir);
    IndexCore core("bench", o.dir, CoreStorage::Segments);
    std::string error;
    if (core.open(error) != kOk) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        return 1;
    }
    std::printf("store: %llu docs, batches of %llu, folder %s\n", static_cast<unsigned long long>(o.docs),
                static_cast<unsigned long long>(o.batch), o.dir.c_str());
    Generator gen;
    // The documents arrive as update commands, as lm-indexd's request parser makes them.
    const auto add = [&](std::vector<UpdateCommand>& commands, std::string& e) { return core.apply(commands, 0, e) == kOk; };
    if (!ingestAll(o, gen, commandsOf, add)) return 1;
    const auto text = textQueries();
    bool right = true;
    const auto ask = [&](size_t k, Answer& a, std::string& e) { return search(core, text[k], a, e); };
    if (!queryAll(o, gen, ask, right)) return 1;
    if (o.replace > 0 && o.docs > 0) {
        Generator again;
        std::vector<UpdateCommand> commands = commandsOf(again.batch(0, std::min(o.replace, o.docs)));
        const double t = nowMs();
        if (core.apply(commands, 0, error) != kOk) {
            std::fprintf(stderr, "replace: %s\n", error.c_str());
            return 1;
        }
        const double ms = nowMs() - t;
        Answer a;
        // A failed search leaves a zeroed, so the check prints WRONG.
        search(core, text[3], a, error);
        std::printf("replaced %zu documents in %.1f ms: *:* numFound %llu (expected %llu) %s\n", commands.size(), ms,
                    static_cast<unsigned long long>(a.numFound), static_cast<unsigned long long>(gen.expected().q[3].count),
                    a.numFound == gen.expected().q[3].count ? "RIGHT" : "WRONG");
        right = right && a.numFound == gen.expected().q[3].count;
    }
    // The core is closed before the disk size is measured and before printSegmentMemory reopens
    // its files.
    core.close();
    std::printf("peak RSS %ld MB, on disk %.1f MB\n", peakRssMb(), diskMb(o.dir));
    printSegmentMemory(o.dir);
    return right ? 0 : 3;
}
