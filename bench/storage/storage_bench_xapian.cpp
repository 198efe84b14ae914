// Prototype: a core as a Xapian database (glass backend).
//
// Exact fields and numbers as boolean terms with a per-field prefix, text fields as lower-cased
// alphanumeric terms without positions, numbers and dates also in value slots (sortable_serialise)
// for ranges and sorting, the stored document as the document data, replace_document by a
// unique contentid term, a commit per batch. Commits do not fsync unless --sync: a committed
// batch survives kill -9 of the process, as with SQLite's WAL and synchronous=NORMAL.
//
//   storage_bench_xapian --dir D [--docs N] [--batch N] [--runs N] [--replace N] [--sync]
#include <xapian.h>

#include <map>

#include "StorageBenchDocs.h"

using namespace storagebench;

namespace {

// Prefixes: "Q" is the unique id; the rest are field codes, upper case, as Xapian expects.
class Schema {
public:
    const std::string& prefix(const std::string& field) {
        auto it = prefixes_.find(field);
        if (it != prefixes_.end()) return it->second;
        std::string p = "X" + std::to_string(prefixes_.size()) + ":";
        return prefixes_.emplace(field, std::move(p)).first->second;
    }
    Xapian::valueno slot(const std::string& field) {
        auto it = slots_.find(field);
        if (it != slots_.end()) return it->second;
        return slots_.emplace(field, static_cast<Xapian::valueno>(slots_.size())).first->second;
    }

private:
    std::map<std::string, std::string> prefixes_;
    std::map<std::string, Xapian::valueno> slots_;
};

void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

std::string encodeStored(const Doc& d) {
    std::string out;
    putVarint(out, d.fields.size());
    for (const Field& f : d.fields) {
        putVarint(out, f.name.size());
        out += f.name;
        putVarint(out, f.value.size());
        out += f.value;
    }
    return out;
}

// The contentid from the stored encoding; bounded by the data's size.
std::string storedId(const std::string& data) {
    size_t p = 0;
    auto var = [&](uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p < data.size(); shift += 7) {
            const unsigned char b = static_cast<unsigned char>(data[p++]);
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    uint64_t n = 0;
    if (!var(n)) return {};
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t len = 0;
        if (!var(len) || len > data.size() - p) return {};
        const std::string name = data.substr(p, len);
        p += len;
        if (!var(len) || len > data.size() - p) return {};
        if (name == "contentid") return data.substr(p, len);
        p += len;
    }
    return {};
}

Xapian::Document makeDocument(const Doc& d, Schema& schema, std::string& idTerm) {
    Xapian::Document x;
    for (const Field& f : d.fields) {
        if (f.name == "contentid") {
            idTerm = "Q" + f.value;
            x.add_boolean_term(idTerm);
            continue;
        }
        const Kind k = kindOf(f.name);
        const std::string& prefix = schema.prefix(f.name);
        if (k == Kind::Text) {
            tokens(f.value, [&](const std::string& t) { x.add_term(prefix + t); });
            continue;
        }
        if (k != Kind::Date) x.add_boolean_term(prefix + f.value);
        int64_t v = 0;
        if ((k == Kind::Long && parseLong(f.value, v)) || (k == Kind::Date && parseDate(f.value, v)))
            x.add_value(schema.slot(f.name), Xapian::sortable_serialise(static_cast<double>(v)));
    }
    x.set_data(encodeStored(d));
    return x;
}

bool addBatch(Xapian::WritableDatabase& db, const std::vector<Doc>& docs, Schema& schema, std::string& error) {
    try {
        for (const Doc& d : docs) {
            std::string idTerm;
            Xapian::Document x = makeDocument(d, schema, idTerm);
            db.replace_document(idTerm, x);
        }
        db.commit();
        return true;
    } catch (const Xapian::Error& e) {
        error = e.get_description();
        return false;
    }
}

Answer search(Xapian::Database& db, const Query& q, Schema& schema, std::string& error) {
    Answer a;
    try {
        std::vector<Xapian::Query> parts;
        for (const auto& [field, value] : q.terms) parts.emplace_back(schema.prefix(field) + value);
        if (q.ranged)
            parts.emplace_back(Xapian::Query::OP_VALUE_RANGE, schema.slot("eventTime"),
                               Xapian::sortable_serialise(static_cast<double>(q.lo)),
                               Xapian::sortable_serialise(static_cast<double>(q.hi)));
        Xapian::Query query = parts.empty() ? Xapian::Query::MatchAll : Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
        Xapian::Enquire enquire(db);
        enquire.set_query(query);
        // Boolean: no weights, so equal sort keys fall back to docid order, i.e. index order.
        enquire.set_weighting_scheme(Xapian::BoolWeight());
        enquire.set_sort_by_value(schema.slot("eventTime"), q.descending);
        enquire.set_docid_order(Xapian::Enquire::ASCENDING);
        // numFound must be exact: ask the matcher to count every match.
        Xapian::MSet m = enquire.get_mset(0, 10, db.get_doccount());
        a.numFound = m.get_matches_estimated();
        if (m.get_matches_lower_bound() != m.get_matches_upper_bound()) a.numFound = 0;
        for (auto it = m.begin(); it != m.end(); ++it) a.ids.push_back(storedId(it.get_document().get_data()));
    } catch (const Xapian::Error& e) {
        error = e.get_description();
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    Schema schema;
    // Fields and slots are numbered in the order first seen: a first document fixes them all.
    {
        Generator probe;
        const Doc d = probe.document(0);
        std::string ignored;
        makeDocument(d, schema, ignored);
    }
    std::string error;
    try {
        Xapian::WritableDatabase db(o.dir, Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS | (o.sync ? 0 : Xapian::DB_NO_SYNC));
        std::printf("xapian %s: %llu docs, batches of %llu, folder %s, %s\n", Xapian::version_string(),
                    static_cast<unsigned long long>(o.docs), static_cast<unsigned long long>(o.batch), o.dir.c_str(),
                    o.sync ? "fsync at commit" : "no fsync at commit");
        Generator gen;
        IngestLog log;
        for (uint64_t first = 0; first < o.docs; first += o.batch) {
            const std::vector<Doc> docs = gen.batch(first, std::min(o.batch, o.docs - first));
            if (first == 0) reportXmlParse(docs);
            const double t = nowMs(), cpu = threadCpuMs();
            if (!addBatch(db, docs, schema, error)) {
                std::fprintf(stderr, "batch at %llu: %s\n", static_cast<unsigned long long>(first), error.c_str());
                return 1;
            }
            log.add(nowMs() - t, threadCpuMs() - cpu, docs.size());
        }
        log.print();
        bool right = true;
        const auto& qs = gen.queries();
        for (size_t k = 0; k < qs.size(); ++k) {
            std::vector<double> times;
            Answer a;
            for (int run = 0; run <= o.runs; ++run) {
                const double t = nowMs();
                a = search(db, qs[k], schema, error);
                if (!error.empty()) {
                    std::fprintf(stderr, "query: %s\n", error.c_str());
                    return 1;
                }
                if (run > 0) times.push_back(nowMs() - t);
            }
            right = reportQuery(qs[k], gen.expected().q[k], a, times) && right;
        }
        if (o.replace > 0) {
            Generator again;
            const std::vector<Doc> docs = again.batch(0, std::min(o.replace, o.docs));
            const double t = nowMs();
            if (!addBatch(db, docs, schema, error)) {
                std::fprintf(stderr, "replace: %s\n", error.c_str());
                return 1;
            }
            const double ms = nowMs() - t;
            const Answer a = search(db, qs[3], schema, error);
            std::printf("replaced %zu documents in %.1f ms: *:* numFound %llu (expected %llu) %s\n", docs.size(), ms,
                        static_cast<unsigned long long>(a.numFound),
                        static_cast<unsigned long long>(gen.expected().q[3].count),
                        a.numFound == gen.expected().q[3].count ? "RIGHT" : "WRONG");
            right = right && a.numFound == gen.expected().q[3].count;
        }
        db.close();
        std::printf("peak RSS %ld MB, on disk %.1f MB\n", peakRssMb(), diskMb(o.dir));
        return right ? 0 : 3;
    } catch (const Xapian::Error& e) {
        std::fprintf(stderr, "xapian: %s\n", e.get_description().c_str());
        return 1;
    }
}
