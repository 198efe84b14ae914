// Reading one large update body into commands, by the general XML reader alone and by `parse`
// (the fast path first); freeing the commands is not measured. The body is an <add> of 14 MiB
// of access-log documents of 34 fields (about 8,800 of them), as the document builder writes
// them: column values escaped twice, every third log line with a query string of '&', '<' and
// '>'. Reports bytes per second and documents per second (items_per_second).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "UpdateRequest.h"
#include "storage/StorageBenchDocs.h"

using namespace lmindexd;

namespace {

constexpr size_t kBodyBytes = 14u << 20;

struct Body {
    std::string xml;
    uint64_t documents = 0;
};

void appendEscaped(std::string& out, const std::string& value) {
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

// Column values (names with a type suffix) are escaped twice by the builder, the rest once.
bool isColumn(const std::string& name) {
    return name.size() > 3 && name[name.size() - 3] == '_' && (name.ends_with("sf") || name.ends_with("lf") ||
                                                              name.ends_with("lt") || name.ends_with("if"));
}

std::string documentXml(storagebench::Doc& d, uint64_t i) {
    std::string xml = "<doc>\n";
    for (storagebench::Field& f : d.fields) {
        if (f.name == "LogLine" && i % 3 == 0) f.value += " ref=\"/q?a=1&b=<2>&c='x'\"";
        xml += "<field name = \"" + f.name + "\">";
        if (isColumn(f.name)) {
            std::string once;
            appendEscaped(once, f.value);
            appendEscaped(xml, once);
        } else {
            appendEscaped(xml, f.value);
        }
        xml += "</field>\n";
    }
    return xml + "</doc>\n";
}

// Documents up to the size of the largest body the builder sends.
Body builderBody() {
    storagebench::Generator gen;
    Body b;
    b.xml = "<add> ";
    for (;;) {
        storagebench::Doc d = gen.document(b.documents);
        const std::string doc = documentXml(d, b.documents);
        if (b.xml.size() + doc.size() + 6 > kBodyBytes) break;
        b.xml += doc;
        ++b.documents;
    }
    b.xml += "</add>";
    return b;
}

const Body& body() {
    static const Body b = builderBody();
    return b;
}

void report(benchmark::State& state, const std::vector<UpdateCommand>& last) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().xml.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * body().documents));
    state.counters["MiB"] = static_cast<double>(body().xml.size()) / (1 << 20);
    state.counters["commands"] = static_cast<double>(last.size());
}

using Reader = bool (UpdateRequestParser::*)(const std::string&, std::vector<UpdateCommand>&, std::string&) const;

// Reads the body with `read` once per round.
void readBody(benchmark::State& state, Reader read) {
    std::vector<UpdateCommand> cmds;
    std::string error;
    const UpdateRequestParser parser;
    for (auto _ : state) {
        // The commands of the previous round are freed outside the measurement.
        state.PauseTiming();
        cmds.clear();
        state.ResumeTiming();
        if (!(parser.*read)(body().xml, cmds, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(cmds.data());
    }
    report(state, cmds);
}

void BM_UpdateBodyGeneralReader(benchmark::State& state) { readBody(state, &UpdateRequestParser::parseGeneral); }
void BM_UpdateBodyParse(benchmark::State& state) { readBody(state, &UpdateRequestParser::parse); }

}  // namespace

BENCHMARK(BM_UpdateBodyGeneralReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateBodyParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
