/*
 * Checks that UpdateRequestParser turns an XML update body into a vector of UpdateCommand. Each
 * add doc becomes an IndexDocument whose fields are ordered name/value pairs. The tests cover
 * entity decoding on builder-shaped batches, the command kinds, refusal of bad bodies with an
 * error text and no partial output, and very deep nesting. A table-driven test checks
 * UpdateRequestFastPath::tryParse: it either reads a body exactly as parseGeneral does or declines
 * and leaves its output as it was. `parse` must always match the general reader's flag, commands
 * and error.
 */
#include <gtest/gtest.h>

#include "UpdateRequest.h"
#include "UpdateRequestFastPath.h"

using namespace lmindexd;

// Field values are escaped twice, so after one level of decoding "&amp;lt;" must come out as
// "&lt;" and not as "<".
TEST(UpdateRequest, ReadsBuilderShapedBatches) {
    // The builder writes blanks around "=", a blank after "<add>", and escapes column values
    // twice, so one level of entities survives the parser.
    const std::string body =
        "<add> <doc>\n<field name = \"contentid\">KQLM_C1_MP2_F3_L4</field>\n"
        "<field name = \"msg_lt\">a&amp;lt;b &amp;amp; c</field>\n"
        "<field name = \"ClientName\">x &amp; y</field>\n"
        "<field name = \"tag_ss\">a</field>\n<field name = \"tag_ss\">b</field>\n</doc>\n"
        "<doc>\n<field name = \"contentid\">id2</field>\n</doc>\n</add>";
    std::vector<UpdateCommand> cmds;
    std::string error;
    // The error text is streamed into the failure message, so a refused body shows why it was
    // refused.
    ASSERT_TRUE(UpdateRequestParser().parse(body, cmds, error)) << error;
    ASSERT_EQ(cmds.size(), 2u);
    const IndexDocument& d = cmds[0].doc;
    // Five pairs: contentid, msg_lt, ClientName and two tag_ss. A repeated name stays two separate
    // pairs in document order rather than being merged.
    ASSERT_EQ(d.fields.size(), 5u);
    // Traced: "a&amp;lt;b &amp;amp; c" loses one level, each "&amp;" becoming "&", which gives
    // "a&lt;b &amp; c".
    EXPECT_EQ(*d.value("msg_lt"), "a&lt;b &amp; c");
    EXPECT_EQ(*d.value("ClientName"), "x & y");
    // Index 4 is the second tag_ss, which shows that document order is kept.
    EXPECT_EQ(d.fields[4], (std::pair<std::string, std::string>{"tag_ss", "b"}));
}

TEST(UpdateRequest, ReadsDeletesCommitsAndEmptyBatches) {
    std::vector<UpdateCommand> cmds;
    std::string error;
    UpdateRequestParser p;
    // An add with only a blank inside is accepted and yields no commands.
    ASSERT_TRUE(p.parse("<add> </add>", cmds, error)) << error;
    EXPECT_TRUE(cmds.empty());
    // One delete element holding an id and a query yields two commands in that order, and the
    // commit makes a third.
    ASSERT_TRUE(p.parse("<delete><id>a</id><query>MonitoringPolicyId:5 AND timestamp:[* TO NOW-7DAY] </query></delete>"
                        "<commit/>",
                        cmds, error))
        << error;
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].type, UpdateCommand::Type::DeleteById);
    EXPECT_EQ(cmds[0].text, "a");
    EXPECT_EQ(cmds[1].type, UpdateCommand::Type::DeleteByQuery);
    EXPECT_EQ(cmds[2].type, UpdateCommand::Type::Commit);
    // Cleared so the count below covers only the next body.
    cmds.clear();
    // The update wrapper is unwrapped and its children are read as top-level commands.
    ASSERT_TRUE(p.parse("<update><optimize/></update>", cmds, error)) << error;
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].type, UpdateCommand::Type::Optimize);
}

// All or nothing: each body fails, leaves the vector empty and sets an error. This holds even
// where an earlier part, such as a complete doc, was well formed.
TEST(UpdateRequest, RefusesBadBodiesWithoutPartialCommands) {
    const char* cases[] = {
        "<add><doc><field name=\"contentid\">a</field></doc>",  // unclosed
        "<add><doc><field>x</field></doc></add>",               // field without name
        "<add><item/></add>",                                   // not a doc
        "<rollback/>",                                          // unknown command
        "<delete></delete>",                                    // nothing to delete
        "just text",
        "<add></add> trailing text",
    };
    // Fresh output and error for each body, so an empty vector proves that nothing was appended.
    for (const char* body : cases) {
        std::vector<UpdateCommand> cmds;
        std::string error;
        EXPECT_FALSE(UpdateRequestParser().parse(body, cmds, error)) << body;
        EXPECT_TRUE(cmds.empty()) << body;
        EXPECT_FALSE(error.empty()) << body;
    }
}

TEST(UpdateRequest, SurvivesDeeplyNestedElements) {
    // Outside XML nested far deeper than any stack allows recursion for: refused or read, never
    // a crash.
    const size_t depth = 200000;
    // wrappers opens 200000 nested update elements and never closes them. inField puts 200000
    // nested x elements inside one field value.
    std::string wrappers, inField;
    for (size_t i = 0; i < depth; ++i) wrappers += "<update>";
    for (size_t i = 0; i < depth; ++i) inField += "<x>";
    inField = "<add><doc><field name=\"contentid\">a</field><field name=\"f\">" + inField;
    for (size_t i = 0; i < depth; ++i) inField += "</x>";
    inField += "</field></doc></add>";
    std::vector<UpdateCommand> cmds;
    std::string error;
    // The wrapper body must come back refused with an error instead of crashing.
    EXPECT_FALSE(UpdateRequestParser().parse(wrappers, cmds, error));
    EXPECT_FALSE(error.empty());
    // Cleared so any failure message below comes only from the next parse. cmds is reused because
    // the refused parse left it empty.
    error.clear();
    // Elements nested inside a field value do not stop the general reader. The doc's other field
    // still reads back.
    ASSERT_TRUE(UpdateRequestParser().parse(inField, cmds, error)) << error;
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(*cmds[0].doc.value("contentid"), "a");
}

namespace {

// Whether the fast path must read a body itself or leave it to the general reader. Bodies of the
// builder's shape that it declined would still parse, only slowly; bodies it read must give the
// general reader's commands.
enum class FastPath { Reads, Declines };

// body is a std::string so that the ""s literal in the NUL case keeps its zero byte; a const char*
// would end the body there.
struct ReaderCase {
    const char* label;
    std::string body;
    FastPath fastPath;
};

// Flattens commands into one string: for each, the type as an integer, the text, then every field
// pair in order. Two vectors compare equal only when types, texts and field order all agree, and a
// mismatch prints readably.
std::string describe(const std::vector<UpdateCommand>& cmds) {
    std::string s;
    for (const UpdateCommand& c : cmds) {
        s += "[" + std::to_string(static_cast<int>(c.type)) + " '" + c.text + "'";
        for (const auto& f : c.doc.fields) s += " " + f.first + "='" + f.second + "'";
        s += "]";
    }
    return s;
}

}  // namespace

// Each body through the fast path, the general reader and `parse`: the same commands or, where
// the general reader refuses, the same reason.
TEST(UpdateRequest, FastPathReadsWhatTheGeneralReaderReads) {
    using namespace std::string_literals;
    // The first group lists bodies the fast path must read itself: entities, character references,
    // quoting, empty fields, whitespace, line ends, BOM and declaration, and wrappers. The second
    // group lists constructs it must hand to the general reader, whether or not that reader then
    // accepts them.
    const ReaderCase cases[] = {
        {"builder batch",
         "<add> <doc>\n<field name = \"contentid\">KQLM_C1_MP2_F3_L4</field>\n"
         "<field name = \"LogLine\">GET /a?x=1&amp;amp;y=&amp;lt;2&amp;gt; &amp;quot;ok&amp;quot;</field>\n"
         "</doc>\n<doc>\n<field name = \"contentid\">id2</field>\n</doc>\n</add>",
         FastPath::Reads},
        {"predefined entities", "<add><doc><field name=\"v\">&lt;&gt;&amp;&quot;&apos; a&amp;lt;b</field></doc></add>",
         FastPath::Reads},
        {"character references",
         "<add><doc><field name=\"v\">&#65;&#x42;&#x6a;&#x6A;&#0067;&#233;&#x20AC;&#x1F600;&#x10FFFF;&#10;</field>"
         "</doc></add>",
         FastPath::Reads},
        {"references in the name", "<add><doc><field name=\"a&amp;b&#x41;&lt;&#32;c\">v</field></doc></add>",
         FastPath::Reads},
        {"single-quoted name", "<add><doc><field name='it&apos;s \"x\"'>v</field></doc></add>", FastPath::Reads},
        {"empty fields",
         "<add><doc><field name=\"a\"></field><field name=\"b\"/><field name=\"c\"  /><field name=\"d\" >"
         "</field></doc></add>",
         FastPath::Reads},
        {"whitespace-only value reads empty", "<add><doc><field name=\"a\"> \t\r\n </field></doc></add>",
         FastPath::Reads},
        {"blanks around text kept", "<add><doc><field name=\"a\">  x  </field><field name=\"b\"> &#32; </field>"
         "</doc></add>",
         FastPath::Reads},
        {"repeated names", "<add><doc><field name=\"t\">a</field><field name=\"t\">b</field><field name=\"t\">a</field>"
         "</doc></add>",
         FastPath::Reads},
        {"line ends", "<add><doc><field name=\"a\">a\r\nb\rc\n\rd\r\r\n</field></doc></add>", FastPath::Reads},
        {"whitespace between elements", " \n<add >\n\t<doc >\n <field\tname\n=\r\n'a' >x</field >\n</doc\n>\n"
         "</add >\n ",
         FastPath::Reads},
        {"non-ASCII text", "<add><doc><field name=\"caf\xC3\xA9\">\xE2\x82\xAC \xF0\x9F\x98\x80 \xFF\xFE</field>"
         "</doc></add>",
         FastPath::Reads},
        {"byte order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<add/>",
         FastPath::Reads},
        {"empty add and doc", "<add/><add></add><add><doc/><doc></doc></add>", FastPath::Reads},
        {"deletes", "<delete><id>a&amp;b</id>\n<query>f:\"x y\" AND g:[1 TO 2]</query><id/><id>  </id>"
         "<query>&lt;</query></delete>",
         FastPath::Reads},
        {"commit and optimize", "<commit/><commit></commit><commit> \n</commit><optimize /><optimize></optimize>",
         FastPath::Reads},
        {"update wrapper", "<update>\n<add><doc><field name=\"a\">1</field></doc></add>\n<delete><id>x</id></delete>"
         "<commit/></update><optimize/><update/>",
         FastPath::Reads},

        {"CDATA", "<add><doc><field name=\"a\">x<![CDATA[<y>]]>z</field></doc></add>", FastPath::Declines},
        {"comment", "<add><!-- c --><doc><field name=\"a\">x</field></doc></add>", FastPath::Declines},
        {"processing instruction", "<add><?pi x?><doc/></add>", FastPath::Declines},
        {"doctype", "<!DOCTYPE add><add/>", FastPath::Declines},
        {"late declaration", "<add/><?xml version=\"1.0\"?>", FastPath::Declines},
        {"other attribute", "<add><doc><field name=\"a\" boost=\"2\">x</field></doc></add>", FastPath::Declines},
        {"attribute on add", "<add overwrite=\"true\"><doc/></add>", FastPath::Declines},
        {"tab in the name", "<add><doc><field name=\"a\tb\">x</field></doc></add>", FastPath::Declines},
        {"empty name", "<add><doc><field name=\"\">x</field></doc></add>", FastPath::Declines},
        {"field without name", "<add><doc><field>x</field></doc></add>", FastPath::Declines},
        {"unknown entity", "<add><doc><field name=\"a\">&nbsp;</field></doc></add>", FastPath::Declines},
        {"bare ampersand", "<add><doc><field name=\"a\">a & b</field></doc></add>", FastPath::Declines},
        {"reference to zero", "<add><doc><field name=\"a\">&#0;</field></doc></add>", FastPath::Declines},
        {"reference to a surrogate", "<add><doc><field name=\"a\">&#xD800;</field></doc></add>", FastPath::Declines},
        {"reference beyond Unicode", "<add><doc><field name=\"a\">&#x110000;</field></doc></add>",
         FastPath::Declines},
        {"capital X reference", "<add><doc><field name=\"a\">&#X41;</field></doc></add>", FastPath::Declines},
        {"empty reference", "<add><doc><field name=\"a\">&#;&#x;</field></doc></add>", FastPath::Declines},
        {"NUL in a value", "<add><doc><field name=\"a\">x\0y</field></doc></add>"s, FastPath::Declines},
        {"text outside elements", "<add></add> trailing text", FastPath::Declines},
        {"one stray byte at the end", "<commit/>x", FastPath::Declines},
        {"text inside doc", "<add><doc>x<field name=\"a\">1</field></doc></add>", FastPath::Declines},
        {"reference as text inside add", "<add>&#32;<doc/></add>", FastPath::Declines},
        {"nested unknown element", "<add><doc><field name=\"a\">x<b>y</b>z</field></doc></add>", FastPath::Declines},
        {"unknown element in add", "<add><item/></add>", FastPath::Declines},
        {"unknown command", "<rollback/>", FastPath::Declines},
        {"nested update", "<update><update><commit/></update></update>", FastPath::Declines},
        {"empty delete", "<delete></delete><delete/>", FastPath::Declines},
        {"mismatched end tag", "<add><doc></add></doc>", FastPath::Declines},
        {"truncated body", "<add><doc><field name=\"contentid\">a</field></doc>", FastPath::Declines},
        {"truncated in a value", "<add><doc><field name=\"contentid\">abc", FastPath::Declines},
        {"truncated in a name", "<add><doc><field name=\"cont", FastPath::Declines},
        {"name prefix", "<addx/><commitx/>", FastPath::Declines},
        {"no element", "\xEF\xBB\xBF ", FastPath::Declines},
    };
    UpdateRequestParser parser;
    for (const ReaderCase& c : cases) {
        // Every failure below is labelled with the case name.
        SCOPED_TRACE(c.label);
        std::vector<UpdateCommand> general;
        std::string generalError;
        // The general reader's result is the reference for both the fast path and `parse`.
        const bool generalOk = parser.parseGeneral(c.body, general, generalError);

        // The fast path appends after what is there, or leaves it as it was.
        std::vector<UpdateCommand> fast(1);
        // The sentinel shows that tryParse appends after existing entries and never clears or
        // rewrites them.
        fast[0].text = "earlier";
        // True only when the fast path has read the whole body itself.
        const bool read = UpdateRequestFastPath::tryParse(c.body, fast);
        ASSERT_FALSE(fast.empty());
        EXPECT_EQ(fast[0].text, "earlier");
        // The sentinel is removed so that only what tryParse added is compared.
        fast.erase(fast.begin());
        // On a mismatch, the general reader's error hints at why the body was or was not taken.
        EXPECT_EQ(read, c.fastPath == FastPath::Reads) << generalError;
        if (read) {
            // A body the fast path reads must also be one the general reader accepts, with the
            // same commands.
            EXPECT_TRUE(generalOk) << generalError;
            EXPECT_EQ(describe(fast), describe(general));
        } else {
            // A decline appends nothing, not even the commands before the point where it gave up.
            EXPECT_TRUE(fast.empty());
        }

        std::vector<UpdateCommand> cmds;
        std::string error;
        // Whichever route `parse` takes internally, its flag, commands and error text equal
        // parseGeneral's.
        EXPECT_EQ(parser.parse(c.body, cmds, error), generalOk);
        EXPECT_EQ(describe(cmds), describe(general));
        EXPECT_EQ(error, generalError);
    }
}
