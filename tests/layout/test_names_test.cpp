// Test files follow one naming rule, so that a suite is found by its topic: `<topic>_test.cpp` in
// lower case (`<topic>_concurrency_test.cpp` for the ThreadSanitizer program), and a file that
// holds tests is always named so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

TEST(TestFileNames, EverySuiteIsATopicInLowerCase) {
    const std::regex rule("[a-z0-9]+(_[a-z0-9]+)*_test\\.cpp");
    const std::regex declaresTests("^(TEST|TEST_F|TEST_P)\\(", std::regex::multiline);
    std::string problems;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(LM_SOURCE_DIR) / "tests")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const bool holdsTests = std::regex_search(text.str(), declaresTests);
        const bool namedAsSuite = name.size() > 9 && name.compare(name.size() - 9, 9, "_test.cpp") == 0;
        if ((holdsTests || namedAsSuite) && !std::regex_match(name, rule))
            problems += fs::relative(entry.path(), LM_SOURCE_DIR).string() + "\n";
    }
    EXPECT_TRUE(problems.empty()) << "test files not named <topic>_test.cpp:\n" << problems;
}
