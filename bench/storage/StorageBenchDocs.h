// Shared by the storage prototypes: the access-log documents of bench/bench_solr_vs_indexd.py,
// already parsed into (name, value) pairs, the four measured queries with the answers the
// generator knows, and the small helpers every prototype needs (options, timing, RSS, disk).
#pragma once

#include <pugixml.hpp>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storagebench {

struct Field {
    std::string name;
    std::string value;
};

struct Doc {
    std::vector<Field> fields;
};

enum class Kind { String, Long, Date, Text };

// Type from the name, as lm-indexd decides it (FieldType.cpp), for the fields these documents have.
inline Kind kindOf(std::string_view name) {
    auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
    if (name == "eventTime") return Kind::Date;
    if (name == "LogLine" || ends("_lt")) return Kind::Text;
    if (ends("_if") || name == "TemplateId" || name == "MonitoringPolicyId" || name == "isLMDoc" ||
        name == "ClientId" || name == "cistate" || name == "LineNumber" || name == "FileUniqueId")
        return Kind::Long;
    return Kind::String;
}

// Fields the builder takes from the file, not the line: the same for every record of one file.
inline bool perFileField(std::string_view name) {
    static const char* const kNames[] = {"ClientName", "FileName", "parentfolder_sf", "parentfolder_lf",
                                         "FilePath", "TemplateId", "MonitoringPolicyId", "isLMDoc",
                                         "MonitoringPolicyName", "TemplateName", "ClientId", "cistate",
                                         "FileUniqueId", "clientname", "monitoringpolicyname", "filename",
                                         "templatename"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

// Lower-cased alphanumeric runs: the tokeniser every prototype uses for text fields.
template <class Visit>
void tokens(std::string_view text, Visit&& visit) {
    std::string tok;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            tok.push_back(c);
        } else if (c >= 'A' && c <= 'Z') {
            tok.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (!tok.empty()) {
            visit(tok);
            tok.clear();
        }
    }
}

// 2026-12-03T00:00:00Z in ms since the epoch; every eventTime is that day plus seconds.
constexpr int64_t kDayMs = 1796256000000LL;

// YYYY-MM-DDTHH:MM:SS[.mmm]Z, the shape the generator writes; only the separators are checked.
inline bool parseDate(std::string_view s, int64_t& ms) {
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T') return false;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    // days from civil (H. Hinnant's algorithm)
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
    int64_t millis = 0;
    if (s.size() >= 23 && s[19] == '.') millis = num(20, 3);
    ms = (days * 86400 + num(11, 2) * 3600 + num(14, 2) * 60 + num(17, 2)) * 1000 + millis;
    return true;
}

inline bool parseLong(std::string_view s, int64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    int64_t r = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        r = r * 10 + (s[i] - '0');
    }
    v = s[0] == '-' ? -r : r;
    return true;
}

// splitmix64: fixed seed, the same stream on every platform.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    int64_t between(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1))); }
};

// One measured query: conjunction of exact terms, an optional eventTime range, a sort on eventTime.
// Ties on eventTime go in index order (the order documents were added), as lm-indexd orders them.
struct Query {
    const char* label;
    std::vector<std::pair<std::string, std::string>> terms;  // field, exact value
    bool ranged = false;
    int64_t lo = 0, hi = 0;  // eventTime ms, inclusive
    bool descending = true;
    bool matchAll = false;
};

inline int64_t at(int h, int m, int s) { return kDayMs + ((h * 60 + m) * 60 + s) * 1000LL; }

inline std::vector<Query> benchQueries() {
    std::vector<Query> q(4);
    q[0] = {"q1 status_if:503 AND method_sf:DELETE fq MonitoringPolicyId:5 fq eventTime[10:00,12:00] desc",
            {{"status_if", "503"}, {"method_sf", "DELETE"}, {"MonitoringPolicyId", "5"}}, true,
            at(10, 0, 0), at(12, 0, 0), true, false};
    // 1728 seconds of ~11.6 documents each at 1M documents: ~20k matches.
    q[1] = {"q2 eventTime[06:00:00,06:28:47] asc", {}, true, at(6, 0, 0), at(6, 28, 47), false, false};
    q[2] = {"q3 method_sf:GET desc", {{"method_sf", "GET"}}, false, 0, 0, true, false};
    q[3] = {"q4 *:* desc", {}, false, 0, 0, true, true};
    return q;
}

// What the generator knows: per query the number of matches and the contentids of the top 10.
struct Expected {
    struct One {
        uint64_t count = 0;
        std::vector<std::pair<int64_t, uint64_t>> top;  // (eventTime, index), best first
    };
    std::vector<One> q;
};

class Generator {
public:
    static constexpr const char* kMethods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
    static constexpr const char* kAgents[] = {"Mozilla/5.0 (X11; Linux x86_64)", "curl/8.0", "probe/1.0",
                                             "Mozilla/5.0 (Windows NT 10.0)"};

    explicit Generator(uint64_t seed = 42) : rng_(seed), queries_(benchQueries()) { expected_.q.resize(queries_.size()); }

    // Document i; documents must be asked for in order 0, 1, 2... for the expected answers to hold.
    Doc document(uint64_t i) {
        static const int kStatuses[] = {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 304, 404, 500, 503};
        const uint64_t sec = i % 86400;
        const int hh = static_cast<int>(sec / 3600), mm = static_cast<int>(sec / 60 % 60), ss = static_cast<int>(sec % 60);
        const char* method = kMethods[rng_.below(6)];
        const int status = kStatuses[rng_.below(16)];
        char client[32], path[40], hms[16], when[40], rest[128], line[256], id[48];
        std::snprintf(client, sizeof client, "10.%d.%d.%d", static_cast<int>(i % 4), static_cast<int>(i % 32),
                      static_cast<int>(1 + i % 250));
        std::snprintf(path, sizeof path, "/app/v1/items/%d", static_cast<int>(i % 100000));
        const int64_t nbytes = rng_.between(200, 60000), took = rng_.between(2, 180);
        const char* agent = kAgents[rng_.below(4)];
        std::snprintf(rest, sizeof rest, "%s user=u%d session=s%05llx", agent, static_cast<int>(i % 5000),
                      static_cast<unsigned long long>(i));
        std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", hh, mm, ss);
        std::snprintf(line, sizeof line, "03-12-2026 %s %s %s %s %d %lld %lld %s", hms, client, method, path, status,
                      static_cast<long long>(nbytes), static_cast<long long>(took), rest);
        std::snprintf(when, sizeof when, "2026-12-03T%s.000Z", hms);
        std::snprintf(id, sizeof id, "KQLM_C2_MP5_F3_L%llu", static_cast<unsigned long long>(i + 1));
        const int64_t hash = rng_.between(0, 999999);
        Doc d;
        d.fields = {{"date_sf", "03-12-2026"}, {"time_sf", hms}, {"client_lf", client}, {"client_sf", client},
                    {"method_lf", method}, {"method_sf", method}, {"path_lf", path}, {"path_sf", path},
                    {"status_if", std::to_string(status)}, {"bytes_if", std::to_string(nbytes)},
                    {"duration_if", std::to_string(took)}, {"agent_lt", rest}, {"hash_if", std::to_string(hash)},
                    {"contentid", id}, {"LogLine", line}, {"ClientName", "bench"}, {"FileName", "access.log"},
                    {"parentfolder_sf", "logs"}, {"parentfolder_lf", "logs"}, {"FilePath", "/var/log/logs/access.log"},
                    {"TemplateId", "100"}, {"MonitoringPolicyId", "5"}, {"isLMDoc", "1"},
                    {"MonitoringPolicyName", "web-access"}, {"TemplateName", "access-log"}, {"ClientId", "2"},
                    {"eventTime", when}, {"cistate", "1"}, {"LineNumber", std::to_string(i + 1)},
                    {"FileUniqueId", "3"}, {"clientname", "bench"}, {"monitoringpolicyname", "web-access"},
                    {"filename", "access.log"}, {"templatename", "access-log"}};
        record(i, status, method, kDayMs + static_cast<int64_t>(sec) * 1000);
        return d;
    }

    std::vector<Doc> batch(uint64_t first, uint64_t count) {
        std::vector<Doc> out;
        out.reserve(count);
        for (uint64_t i = first; i < first + count; ++i) out.push_back(document(i));
        return out;
    }

    const std::vector<Query>& queries() const { return queries_; }
    const Expected& expected() const { return expected_; }

private:
    void record(uint64_t i, int status, const char* method, int64_t when) {
        for (size_t k = 0; k < queries_.size(); ++k) {
            const Query& q = queries_[k];
            bool hit = true;
            for (const auto& [f, v] : q.terms) {
                if (f == "status_if") hit = hit && std::to_string(status) == v;
                else if (f == "method_sf") hit = hit && v == method;
                else if (f == "MonitoringPolicyId") hit = hit && v == "5";
            }
            if (q.ranged) hit = hit && when >= q.lo && when <= q.hi;
            if (!hit) continue;
            Expected::One& e = expected_.q[k];
            ++e.count;
            // Earlier documents win ties, and they come first: a later one enters only when strictly better.
            auto better = [&](const std::pair<int64_t, uint64_t>& a, const std::pair<int64_t, uint64_t>& b) {
                if (a.first != b.first) return q.descending ? a.first > b.first : a.first < b.first;
                return a.second < b.second;
            };
            std::pair<int64_t, uint64_t> cand{when, i};
            if (e.top.size() == 10 && !better(cand, e.top.back())) continue;
            e.top.insert(std::upper_bound(e.top.begin(), e.top.end(), cand, better), cand);
            if (e.top.size() > 10) e.top.pop_back();
        }
    }

    Rng rng_;
    std::vector<Query> queries_;
    Expected expected_;
};

inline std::string contentIdOf(uint64_t index) { return "KQLM_C2_MP5_F3_L" + std::to_string(index + 1); }

// --- the batch XML, to know what parsing it costs next to storing it --------------------------

inline std::string batchXml(const std::vector<Doc>& docs) {
    std::string x = "<add> ";
    for (const Doc& d : docs) {
        x += "<doc>\n";
        for (const Field& f : d.fields) {
            x += "<field name = \"" + f.name + "\">";
            for (char c : f.value) {
                if (c == '<') x += "&lt;";
                else if (c == '&') x += "&amp;";
                else x += c;
            }
            x += "</field>\n";
        }
        x += "</doc>\n";
    }
    return x + " </add>";
}

inline double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: the machine is shared, so wall time alone overstates the cost.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

inline double loadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Parses one batch's XML into (name, value) pairs with pugixml, five times, and prints the median.
inline void reportXmlParse(const std::vector<Doc>& docs) {
    const std::string xml = batchXml(docs);
    std::vector<double> times;
    size_t fields = 0;
    for (int run = 0; run < 5; ++run) {
        const double t = nowMs();
        pugi::xml_document x;
        if (!x.load_buffer(xml.data(), xml.size())) {
            std::printf("xml parse failed\n");
            return;
        }
        std::vector<Doc> out;
        out.reserve(docs.size());
        for (pugi::xml_node d : x.child("add").children("doc")) {
            Doc doc;
            for (pugi::xml_node f : d.children("field")) doc.fields.push_back({f.attribute("name").value(), f.child_value()});
            fields += doc.fields.size();
            out.push_back(std::move(doc));
        }
        times.push_back(nowMs() - t);
    }
    const double ms = median(times);
    std::printf("xml: one batch of %zu documents, %zu bytes, parsed to pairs by pugixml in %.2f ms (%.0f docs/s)\n",
                docs.size(), xml.size(), ms, ms > 0 ? docs.size() * 1000.0 / ms : 0.0);
    (void)fields;
}

struct Options {
    uint64_t docs = 1000000;
    uint64_t batch = 5000;
    std::string dir;
    int runs = 20;
    uint64_t replace = 0;  // documents re-sent at the end with their old contentids
    bool sync = false;     // Xapian only: fsync at each commit
};

inline bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--docs" && hasValue) o.docs = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--batch" && hasValue) o.batch = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--dir" && hasValue) o.dir = argv[++i];
        else if (a == "--runs" && hasValue) o.runs = std::atoi(argv[++i]);
        else if (a == "--replace" && hasValue) o.replace = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--sync") o.sync = true;
        else {
            std::fprintf(stderr, "usage: %s --dir D [--docs N] [--batch N] [--runs N] [--replace N] [--sync]\n", argv[0]);
            return false;
        }
    }
    if (o.dir.empty() || o.batch == 0 || o.runs <= 0) {
        std::fprintf(stderr, "%s: --dir is required; --batch and --runs must be positive\n", argv[0]);
        return false;
    }
    return true;
}

inline long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

inline double diskMb(const std::string& dir) {
    std::error_code ec;
    uintmax_t total = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total / 1048576.0;
}

// Per-batch times: the first and last ten, and the overall rate.
struct IngestLog {
    std::vector<double> ms, cpuMs;
    double cpuTotal = 0;
    uint64_t docs = 0;
    void add(double t, double cpu, uint64_t n) {
        ms.push_back(t);
        cpuMs.push_back(cpu);
        cpuTotal += cpu;
        docs += n;
    }
    void print() const {
        double total = 0;
        for (double t : ms) total += t;
        auto row = [&](const char* what, const std::vector<double>& v, size_t from, size_t to) {
            std::printf("%s", what);
            double sum = 0;
            for (size_t i = from; i < to; ++i) {
                std::printf(" %.0f", v[i]);
                sum += v[i];
            }
            std::printf("  (mean %.1f ms)\n", to > from ? sum / (to - from) : 0.0);
        };
        const size_t head = std::min<size_t>(10, ms.size()), tail = ms.size() > 10 ? ms.size() - 10 : 0;
        row("batch ms, first 10:", ms, 0, head);
        row("batch ms, last 10: ", ms, tail, ms.size());
        row("batch cpu ms, first 10:", cpuMs, 0, head);
        row("batch cpu ms, last 10: ", cpuMs, tail, ms.size());
        std::printf("ingest: %llu docs in %.1f s of batch time: %.0f docs/s\n", static_cast<unsigned long long>(docs),
                    total / 1000, total > 0 ? docs * 1000.0 / total : 0.0);
        std::printf("ingest thread cpu: %.1f s: %.0f docs/s of its cpu; load average now %.1f\n", cpuTotal / 1000,
                    cpuTotal > 0 ? docs * 1000.0 / cpuTotal : 0.0, loadAverage());
    }
};

// A query's answer as a prototype gives it; checked against the generator's.
struct Answer {
    uint64_t numFound = 0;
    std::vector<std::string> ids;
};

// Prints the median time, the answer, and whether it is the expected one; false on a wrong answer.
inline bool reportQuery(const Query& q, const Expected::One& e, const Answer& a, const std::vector<double>& times) {
    bool ok = a.numFound == e.count && a.ids.size() == e.top.size();
    for (size_t i = 0; ok && i < e.top.size(); ++i) ok = a.ids[i] == contentIdOf(e.top[i].second);
    std::printf("%s\n  median %.2f ms (min %.2f) numFound %llu (expected %llu) %s\n  top:", q.label, median(times),
                times.empty() ? 0.0 : *std::min_element(times.begin(), times.end()),
                static_cast<unsigned long long>(a.numFound), static_cast<unsigned long long>(e.count),
                ok ? "RIGHT" : "WRONG");
    for (const std::string& id : a.ids) std::printf(" %s", id.c_str() + (id.size() > 15 ? 15 : 0));
    std::printf("\n");
    if (!ok) {
        std::printf("  expected:");
        for (const auto& t : e.top) std::printf(" L%llu", static_cast<unsigned long long>(t.second + 1));
        std::printf("\n");
    }
    return ok;
}

// Generates the documents batch by batch and hands each to `addBatch(docs, error)` (false: stop),
// timing each; prints the log at the end. False when a batch failed.
// As below, with each batch first turned into what the design takes (`prepare(std::vector<Doc>)`),
// untimed: the timed part is the store's own work, as the parsing of a request is not.
template <class Prepare, class AddBatch>
bool ingestAll(const Options& o, Generator& gen, Prepare&& prepare, AddBatch&& addBatch) {
    IngestLog log;
    std::string error;
    for (uint64_t first = 0; first < o.docs; first += o.batch) {
        const uint64_t count = std::min(o.batch, o.docs - first);
        auto batch = prepare(gen.batch(first, count));
        const double t = nowMs(), cpu = threadCpuMs();
        if (!addBatch(batch, error)) {
            std::fprintf(stderr, "batch at %llu: %s\n", static_cast<unsigned long long>(first), error.c_str());
            return false;
        }
        log.add(nowMs() - t, threadCpuMs() - cpu, count);
    }
    log.print();
    return true;
}

template <class AddBatch> bool ingestAll(const Options& o, Generator& gen, AddBatch&& addBatch) {
    return ingestAll(o, gen, [](std::vector<Doc> docs) { return docs; }, addBatch);
}

// Asks every query o.runs times after one untimed run through `search(k, answer, error)` and
// reports each; `right` ends false when an answer was wrong. False when a search failed.
template <class Search> bool queryAll(const Options& o, const Generator& gen, Search&& search, bool& right) {
    const auto& qs = gen.queries();
    std::string error;
    for (size_t k = 0; k < qs.size(); ++k) {
        std::vector<double> times;
        Answer a;
        for (int run = 0; run <= o.runs; ++run) {
            const double t = nowMs();
            if (!search(k, a, error)) {
                std::fprintf(stderr, "query: %s\n", error.c_str());
                return false;
            }
            if (run > 0) times.push_back(nowMs() - t);
        }
        right = reportQuery(qs[k], gen.expected().q[k], a, times) && right;
    }
    return true;
}

}  // namespace storagebench
