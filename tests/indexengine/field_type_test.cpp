#include <gtest/gtest.h>

#include "FieldType.h"

using namespace lmindexd;

// A field's type comes from its name: the fixed names as written, the suffixes in any case, the
// longer suffix before the shorter one it ends with.
TEST(FieldType, NamesGiveKindAndStrictness) {
    const struct {
        const char* name;
        FieldKind kind;
        bool strict;
    } cases[] = {
        {"eventTime", FieldKind::Date, true},     {"FileUniqueId", FieldKind::Long, false},
        {"LogLine", FieldKind::Text, false},      {"logline", FieldKind::String, false},
        {"status_if", FieldKind::Long, true},     {"STATUS_IF", FieldKind::Long, true},
        {"took_T_if", FieldKind::Long, true},     {"start_tf", FieldKind::Date, true},
        {"Start_TN", FieldKind::Date, true},      {"msg_Lt", FieldKind::Text, false},
        {"ratio_DN", FieldKind::Double, true},    {"path_sf", FieldKind::String, false},
        {"if", FieldKind::String, false},         {"", FieldKind::String, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldType t = fieldTypeFor(c.name);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.strictType, c.strict);
    }
    EXPECT_TRUE(isMultiValued("tags_SS"));
    EXPECT_TRUE(isMultiValued("ids_ls"));
    EXPECT_FALSE(isMultiValued("s"));
}

// The memo of a request's field types must never answer for a different name at the same place.
TEST(FieldType, MemoByPlaceFollowsTheName) {
    FieldTypeMemo memo;
    EXPECT_EQ(memo.at(0, "status_if").kind, FieldKind::Long);
    EXPECT_EQ(memo.at(1, "eventTime").kind, FieldKind::Date);
    EXPECT_EQ(memo.at(0, "status_if").kind, FieldKind::Long);
    EXPECT_EQ(memo.at(0, "status_sf").kind, FieldKind::String);  // another document, other fields
    EXPECT_EQ(memo.at(1, "LogLine").kind, FieldKind::Text);
    EXPECT_EQ(memo.at(5, "ratio_df").kind, FieldKind::Double);
}
