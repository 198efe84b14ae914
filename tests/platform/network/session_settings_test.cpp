#include <gtest/gtest.h>

#include "platform/network/CKqNetwork.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

namespace {

// A session made before its instance's registry says anything still follows what the registry
// says when the session is first used: making one reads nothing.
TEST(SessionSettings, FrameLimitIsReadAtFirstUseNotAtConstruction) {
    lmtest::TempDir dir("lmsessionsettings");
    lmtest::writeFile(dir.file("registry.ini"), "[Platform]\nsInstanceName = SessionSettings\n");
    KQPlatformInfo::useRegistryFile(dir.file("registry.ini"));

    CKqNetwork early;
    CKqNetwork fixed;
    fixed.setMaxFrameBytes(1000);
    KQPlatformInfo info;
    ASSERT_TRUE(info.setNumber(KQPlatformInfo::kPlatformSection, "nMaxFrameBytes", 8192));
    EXPECT_EQ(8192u, early.maxFrameBytes());
    EXPECT_EQ(1000u, fixed.maxFrameBytes());

    // Once read, a session keeps its limit: frames already under way must not change their rule.
    ASSERT_TRUE(info.setNumber(KQPlatformInfo::kPlatformSection, "nMaxFrameBytes", 16384));
    EXPECT_EQ(8192u, early.maxFrameBytes());
    EXPECT_EQ(16384u, CKqNetwork().maxFrameBytes());
}

} // namespace
