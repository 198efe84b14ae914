#pragma once
// A management database of the test's own, named by a registry in a temporary folder, for the
// readers of the management server's records; and a way to answer data-set requests with a text
// of the test's choosing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/messages/catalogue/DataSetMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

namespace doctest {

// Local dates and times in the tests are those of UTC.
inline void useUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

inline void openRecordsDB(const lmtest::TempDir& dir, KQManagementDB& db) {
    lmtest::writeFile(dir.file("registry.ini"), "[Platform]\nsInstanceName = Records\nsManagementDB = " +
                                                    dir.file("management.db") +
                                                    "\nnVestryId = 2\nsVestryName = cs1\n");
    KQPlatformInfo::useRegistryFile(dir.file("registry.ini"));
    ASSERT_EQ(0, db.open());
}

// While it lives, the data-set procedure answers `answer` with result `result`, and records the
// request it was given.
class CannedDataSetAnswer {
public:
    CannedDataSetAnswer(std::string answer, int result) {
        state() = {std::move(answer), result, {}};
        original_ = LMMgmt::find(LMMgmt::kProcedure, LogMonitoring::GenerateDataSetForCI::tagID(), &name_);
        LMMgmt::HandlerRegistrar(LMMgmt::kProcedure, LogMonitoring::GenerateDataSetForCI::tagID(), "canned",
                                 &CannedDataSetAnswer::answer);
    }
    ~CannedDataSetAnswer() {
        if (original_)
            LMMgmt::HandlerRegistrar(LMMgmt::kProcedure, LogMonitoring::GenerateDataSetForCI::tagID(), name_,
                                     original_);
    }
    CannedDataSetAnswer(const CannedDataSetAnswer&) = delete;
    CannedDataSetAnswer& operator=(const CannedDataSetAnswer&) = delete;

    static const std::string& lastRequest() { return state().request; }

private:
    struct State {
        std::string answer;
        int result;
        std::string request;
    };
    static State& state() {
        static State s;
        return s;
    }
    static int answer(KQManagementDB&, const CNMessageBase& input, std::string& out, std::string& error) {
        input.serialize(state().request);
        out = state().answer;
        if (state().result != 0) error = "canned failure";
        return state().result;
    }

    LMMgmt::Handler original_ = nullptr;
    const char* name_ = nullptr;
};

}
