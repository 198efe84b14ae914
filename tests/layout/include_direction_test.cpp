// The engine's folders depend downwards only:
//   dispatch -> pipeline -> indexing -> documents, scan, criteria -> values -> platform
// and the platform's services depend on each other without a cycle. A new folder under src/ has to
// be given its place here before anything builds on it, so a layer cannot be skipped by accident.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The rank of each folder directly under src/; a folder may include its own rank (without a cycle)
// or below. The files at the root (LMExport.h, LMEngine.cpp) are available to every engine layer.
const std::map<std::string, int> kLayers = {
    {"platform", 0}, {"values", 1}, {"documents", 2}, {"scan", 2},     {"criteria", 2},
    {"indexing", 3}, {"pipeline", 4}, {"dispatch", 5},
};

struct Include {
    std::string file; // relative to the scanned root
    int line = 0;
    std::string target; // as written between the quotes
};

// The quoted includes of every source file below `root`.
std::vector<Include> quotedIncludes(const fs::path& root) {
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int n = 1; std::getline(in, text); ++n) {
            size_t p = text.find_first_not_of(" \t");
            if (p == std::string::npos || text.compare(p, 8, "#include") != 0) continue;
            size_t open = text.find('"', p + 8);
            size_t close = open == std::string::npos ? open : text.find('"', open + 1);
            if (close == std::string::npos) continue; // <system> headers are not ours
            out.push_back({fs::relative(entry.path(), root).generic_string(), n, text.substr(open + 1, close - open - 1)});
        }
    }
    return out;
}

// The unit a path belongs to: "platform/<service>" inside the platform, else its top folder;
// "" for the files at the root.
std::string unitOf(const std::string& path) {
    size_t slash = path.find('/');
    if (slash == std::string::npos) return "";
    std::string top = path.substr(0, slash);
    if (top != "platform") return top;
    size_t next = path.find('/', slash + 1);
    return next == std::string::npos ? top : path.substr(0, next);
}

std::string topOf(const std::string& unit) { return unit.substr(0, unit.find('/')); }

// Every problem of the tree under `root` (an src/ folder), one line each.
std::vector<std::string> layerViolations(const fs::path& root) {
    std::vector<std::string> problems;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory() && !kLayers.count(entry.path().filename().string()))
            problems.push_back("src/" + entry.path().filename().string() + " has no place in the layer order");

    std::map<std::string, std::set<std::string>> edges; // unit -> units it includes
    for (const Include& inc : quotedIncludes(root)) {
        const std::string where = inc.file + ":" + std::to_string(inc.line) + " includes \"" + inc.target + "\"";
        if (inc.target.find("..") != std::string::npos) {
            problems.push_back(where + ": include from the src/ root, not by a relative path");
            continue;
        }
        const std::string from = unitOf(inc.file), to = unitOf(inc.target);
        if (inc.target.find('/') == std::string::npos) { // the root's own headers, or a neighbour
            if (topOf(from) == "platform" && fs::exists(root / inc.target))
                problems.push_back(where + ": the platform includes nothing of the engine");
            continue;
        }
        if (from.empty() || from == to) continue;
        auto fromRank = kLayers.find(topOf(from)), toRank = kLayers.find(topOf(to));
        if (fromRank == kLayers.end() || toRank == kLayers.end()) continue; // reported above
        if (toRank->second > fromRank->second)
            problems.push_back(where + ": " + topOf(from) + " sits below " + topOf(to));
        else
            edges[from].insert(to);
    }

    // Units of one rank (and the platform's services) may use each other, one way only.
    std::map<std::string, int> state; // 1 = on the current path, 2 = done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& u) {
        state[u] = 1;
        path.push_back(u);
        for (const std::string& v : edges[u]) {
            if (state[v] == 1) {
                std::string cycle;
                for (auto it = std::find(path.begin(), path.end(), v); it != path.end(); ++it) cycle += *it + " -> ";
                problems.push_back("include cycle: " + cycle + v);
            } else if (state[v] == 0) {
                visit(v);
            }
        }
        path.pop_back();
        state[u] = 2;
    };
    for (const auto& [u, _] : edges)
        if (state[u] == 0) visit(u);
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

void plant(const lmtest::TempDir& dir, const std::string& file, const std::string& text) {
    fs::create_directories(fs::path(dir.file(file)).parent_path());
    lmtest::writeFile(dir.file(file), text);
}

} // namespace

TEST(IncludeDirection, EngineAndPlatformDependDownwardsOnly) {
    std::vector<std::string> problems = layerViolations(fs::path(LM_SOURCE_DIR) / "src");
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(IncludeDirection, ServicesAndToolsReachTheEngineOnlyThroughItsEntryPoints) {
    std::vector<std::string> problems;
    for (const char* dir : {"services", "tools"})
        for (const Include& inc : quotedIncludes(fs::path(LM_SOURCE_DIR) / dir)) {
            std::string top = inc.target.substr(0, inc.target.find('/'));
            if (inc.target.find('/') != std::string::npos && kLayers.count(top) && top != "platform")
                problems.push_back(std::string(dir) + "/" + inc.file + ":" + std::to_string(inc.line) + " includes \"" +
                                   inc.target + "\"");
        }
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The check itself, on a small tree with one planted fault per case.
TEST(IncludeDirection, FindsEachKindOfPlantedFault) {
    const std::string sound = "#include \"values/V.h\"\n#include <string>\n";
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        const char* expected; // a piece of the one problem reported
    };
    const Case cases[] = {
        {"upward include", "documents/D.h", "#include \"pipeline/P.h\"\n", "documents sits below pipeline"},
        {"indented upward include", "values/W.cpp", "  #include \"indexing/I.h\"\n", "values sits below indexing"},
        {"platform reaching into the engine", "platform/log/L.cpp", "#include \"values/V.h\"\n",
         "platform sits below values"},
        {"platform including an engine root header", "platform/log/L.h", "#include \"LMExport.h\"\n",
         "the platform includes nothing of the engine"},
        {"relative include", "pipeline/Q.cpp", "#include \"../indexing/I.h\"\n", "relative path"},
        {"cycle in one rank", "documents/E.h", "#include \"scan/S.h\"\n", "include cycle"},
        {"cycle between platform services", "platform/log/M.h", "#include \"platform/mgmt/X.h\"\n",
         "include cycle: platform/"},
        {"unplaced folder", "alerts/A.h", "#include \"values/V.h\"\n", "src/alerts has no place"},
    };
    for (const Case& c : cases) {
        lmtest::TempDir dir("layers");
        plant(dir, "LMExport.h", "");
        plant(dir, "values/V.h", "#include \"platform/log/L0.h\"\n");
        plant(dir, "platform/log/L0.h", "");
        plant(dir, "platform/mgmt/X.h", "#include \"platform/log/L0.h\"\n");
        plant(dir, "scan/S.h", "#include \"documents/D0.h\"\n" + sound);
        plant(dir, "documents/D0.h", sound);
        plant(dir, "indexing/I.h", "#include \"documents/D0.h\"\n#include \"LMExport.h\"\n");
        plant(dir, "pipeline/P.h", "#include \"indexing/I.h\"\n");
        ASSERT_TRUE(layerViolations(dir.path()).empty()) << c.name << ": " << joined(layerViolations(dir.path()));
        plant(dir, c.file, c.text);
        std::vector<std::string> problems = layerViolations(dir.path());
        ASSERT_EQ(problems.size(), 1u) << c.name << ": " << joined(problems);
        EXPECT_NE(problems[0].find(c.expected), std::string::npos) << c.name << ": " << problems[0];
    }
}
