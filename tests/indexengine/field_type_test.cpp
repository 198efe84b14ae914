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
