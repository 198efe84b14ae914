// A whole process over one log file: the indexing run's reader and document builder, one core,
// nothing sent. Every record of the file is read through a template and turned into its index
// document exactly as an indexing run does; batching is replaced by a count of documents and
// bytes, so the figure is the cost of everything before the network.
//
//   lm_build_file [--template FILE] [--dump FILE] LOG
//
// Prints `lines N records R documents D bytes B seconds S` on standard output (B: bytes of
// document text; S: from opening the log to the last document). --dump writes every document's
// text to FILE in order, so that a change to the reader or the builder can be checked byte for
// byte against an earlier build with cmp. Exit status 0, 1 when a record failed to build or a
// file could not be read or written, 2 for a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "documents/LMTextFileDocumentWithCurrentState.h"
#include "indexing/LMCIHelper.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/messages/catalogue/TemplateMessages.h"

using namespace LogMonitoring;

namespace {

constexpr const char* kUsage = "usage: lm_build_file [--template FILE] [--dump FILE] LOG\n";
// A template is one small XML message; anything larger is not one.
constexpr long kMaxTemplateBytes = 1 << 20;

struct Options {
    std::string templatePath = LM_BUILD_FILE_TEMPLATE;
    std::string dumpPath;
    std::string logPath;
};

// Counts what batching would receive; with a dump file, also writes it there.
class CountingHelper : public LMCIHelper {
public:
    explicit CountingHelper(FILE* dump) : LMCIHelper(2, "lm-bench"), dump_(dump) {}
    int addToDocList() override {
        ++docs;
        bytes += currentDoc.size();
        if (dump_ && std::fwrite(currentDoc.data(), 1, currentDoc.size(), dump_) != currentDoc.size()) return -1;
        return 0;
    }
    unsigned long long docs = 0;
    unsigned long long bytes = 0;

private:
    FILE* dump_;
};

int parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if ((a == "--template" || a == "--dump") && i + 1 < argc) {
            (a == "--template" ? o.templatePath : o.dumpPath) = argv[++i];
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (!a.empty() && a[0] != '-' && o.logPath.empty()) {
            o.logPath = argv[i];
        } else {
            return 2;
        }
    }
    return o.logPath.empty() ? 2 : 0;
}

int readSmallFile(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= static_cast<size_t>(kMaxTemplateBytes))
        text.append(buf, n);
    const bool bad = std::ferror(f) != 0 || text.size() > static_cast<size_t>(kMaxTemplateBytes);
    std::fclose(f);
    return bad ? 1 : 0;
}

int loadTemplate(const std::string& path, TemplateXML& out) {
    std::string text;
    if (readSmallFile(path, text) != 0) return 1;
    std::unique_ptr<CNMessageBase> m(XMLDecoder::unSerialize(text, nullptr));
    const TemplateXML* t = m ? m->as<TemplateXML>() : nullptr;
    if (!t) return 1;
    out = *t;
    return 0;
}

struct Totals {
    unsigned long long lines = 0;
    unsigned long long records = 0;
    unsigned long long failed = 0;
};

// The per-record part of an indexing pass: one line node whose text is the record's, then the
// builder, which hands the document to addToDocList.
int buildAll(const std::string& logPath, TemplateXML& tmpl, CountingHelper& helper, Totals& totals) {
    LMTextFileDocumentWithCurrentState doc(logPath, MonitoringTextLog);
    doc.setTemplateXml(&tmpl);
    if (doc.openDocument() != 0) return 1;
    FilteredMessageInfo info;
    info.uniqueFileId = 3;
    info.templateId = 100;
    info.monitoringPolicyId = 5;
    info.source = logPath;
    info.templateName = "access-log";
    info.policyName = "web-access";
    info.lines.assign(1, Line());
    LMDocument* d = &doc;
    while (LMDocumentRow* raw = doc.read()) {
        std::unique_ptr<LMDocumentRow> row(raw);
        ++totals.records;
        Line& line = info.lines.front();
        line.lineNumber = static_cast<uint32_t>(row->getLineNumber());
        line.text = row->toString();
        if (helper.handleGenerateCIXML(d, row.get(), info) != 0) ++totals.failed;
    }
    totals.lines = doc.getLineNumber();
    return 0;
}

}

int main(int argc, char** argv) {
    Options o;
    if (parseArgs(argc, argv, o) != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Event times are local times turned into UTC; the generated logs are written in UTC, and a
    // fixed zone keeps two dumps comparable whatever zone the machine is in.
    setenv("TZ", "UTC", 1);
    tzset();
    TemplateXML tmpl;
    if (loadTemplate(o.templatePath, tmpl) != 0) {
        std::fprintf(stderr, "lm_build_file: cannot read a template from %s\n", o.templatePath.c_str());
        return 1;
    }
    FILE* dump = nullptr;
    if (!o.dumpPath.empty() && !(dump = std::fopen(o.dumpPath.c_str(), "wb"))) {
        std::fprintf(stderr, "lm_build_file: cannot write %s\n", o.dumpPath.c_str());
        return 1;
    }
    static char dumpBuffer[1 << 20];
    if (dump) std::setvbuf(dump, dumpBuffer, _IOFBF, sizeof dumpBuffer);

    CountingHelper helper(dump);
    Totals totals;
    const auto start = std::chrono::steady_clock::now();
    const int rc = buildAll(o.logPath, tmpl, helper, totals);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool dumpFailed = dump && std::fclose(dump) != 0;
    if (rc != 0) {
        std::fprintf(stderr, "lm_build_file: cannot open %s\n", o.logPath.c_str());
        return 1;
    }
    std::printf("lines %llu records %llu documents %llu bytes %llu seconds %.3f\n", totals.lines, totals.records,
                helper.docs, helper.bytes, seconds);
    if (totals.failed) std::fprintf(stderr, "lm_build_file: %llu records failed to build\n", totals.failed);
    if (dumpFailed) std::fprintf(stderr, "lm_build_file: writing %s failed\n", o.dumpPath.c_str());
    return totals.failed || dumpFailed ? 1 : 0;
}
