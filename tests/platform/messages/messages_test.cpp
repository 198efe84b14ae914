/*
 * Tests the generated message classes through the small LMTest set in TestMessages.h, which covers
 * every field kind. The tests round-trip values through serialize and unserialize and pin the
 * exact XML form. They keep presence apart from value and slot, check deep copies, and let
 * XMLDecoder choose classes from the root element. Malformed, overflowing or over-deep input must
 * be refused without touching the target. The last tests cover wrong-kind slot access and Base64.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/util/Base64.h"
#include "platform/messages/TestMessages.h"

using LMTest::TestAll;
using LMTest::TestInner;
using LMTest::TestOther;

TEST(Messages, EveryKindSurvivesTheRoundTrip) {
    TestAll m;
    m.set_number(INT64_MIN);
    // The text mixes markup characters, quotes, tab, CR, LF, control bytes, two-byte and
    // three-byte UTF-8, and trailing spaces. All of them must come back byte for byte.
    m.set_text(std::string("a&b<c>d\"e'f\tg\nh\ri\x01j\x1f k \xc3\xa9\xe2\x82\xac  "));
    m.set_secret_plain("p@ss<word>");
    m.set_blob(std::string("\0\xff\x01<&>", 6));
    m.set_ints({INT32_MIN, -1, 0, INT32_MAX});
    m.set_uints({0, 7, UINT32_MAX});
    m.set_bigs({0, UINT64_MAX});
    m.add_inners().set_id(1);
    auto& second = m.add_inners();
    second.set_id(2);
    second.set_label("two");
    m.mutable_inner().set_label("nested");
    // A value of spaces only must survive; unlike the integer case in the whitespace test, text is
    // not trimmed.
    m.set_other("   ");

    std::string xml;
    ASSERT_EQ(m.serialize(xml, 0), 0);
    TestAll back;
    ASSERT_EQ(back.unserialize(xml), 0) << xml;

    EXPECT_EQ(back.number(), INT64_MIN);
    EXPECT_EQ(back.text(), m.text());
    EXPECT_EQ(back.secret_plain(), "p@ss<word>");
    EXPECT_EQ(back.secret(), m.secret());
    // The plain password must not appear in the XML, yet secret_plain still returns it after
    // decoding.
    EXPECT_EQ(xml.find("p@ss"), std::string::npos) << "password must travel protected";
    EXPECT_EQ(back.blob(), std::string("\0\xff\x01<&>", 6));
    EXPECT_EQ(back.ints(), m.ints());
    EXPECT_EQ(back.uints(), m.uints());
    EXPECT_EQ(back.bigs(), m.bigs());
    ASSERT_EQ(back.inners_size(), 2u);
    EXPECT_EQ(back.inners(0).id(), 1);
    // The first element got only an id, so its label must stay unset after decoding, not become an
    // empty string.
    EXPECT_FALSE(back.inners(0).has_label());
    EXPECT_EQ(back.inners(1).label(), "two");
    ASSERT_NE(back.inner(), nullptr);
    EXPECT_EQ(back.inner()->label(), "nested");
    EXPECT_FALSE(back.inner()->has_id());
    EXPECT_EQ(back.other(), "   ");
    // The any-class list was never touched, so it must stay absent.
    EXPECT_FALSE(back.has_anything());

    std::string again;
    ASSERT_EQ(back.serialize(again), 0);
    // Serialising the decoded copy must reproduce the first XML exactly, so the output depends
    // only on the values held.
    EXPECT_EQ(again, xml);
}

TEST(Messages, XmlFormNamesNamespaceClassAndFields) {
    TestInner m;
    m.set_id(5);
    m.set_label("x");
    std::string xml;
    ASSERT_EQ(m.serialize(xml), 0);
    // The root element is namespace_class, and fields appear in declaration order.
    EXPECT_EQ(xml, "<LMTest_TestInner><id>5</id><label>x</label></LMTest_TestInner>");
}

TEST(Messages, PresenceIsKeptApartFromValue) {
    TestAll m;
    EXPECT_FALSE(m.isSet(1));
    // Zero, an empty string, an empty list and an empty message list each still mark their field
    // as present.
    m.set_number(0);
    m.set_text("");
    m.set_ints({});
    m.set_inners_empty();
    EXPECT_TRUE(m.isSet(1));
    EXPECT_TRUE(m.isSet(2));
    EXPECT_TRUE(m.isSet(5));
    EXPECT_TRUE(m.isSet(8));
    // Presence 6 is the uints list, which nothing set.
    EXPECT_FALSE(m.isSet(6));

    // slot 9 has presence 10, slot 10 has presence 9
    m.mutable_inner();
    // mutable_inner sets slot 9, whose declared presence is 10, so presence 9 (the `anything`
    // list) stays false.
    EXPECT_TRUE(m.isSet(10));
    EXPECT_FALSE(m.isSet(9));
    EXPECT_TRUE(m.isSetSlot(9));

    std::string xml;
    ASSERT_EQ(m.serialize(xml), 0);
    TestAll back;
    ASSERT_EQ(back.unserialize(xml), 0) << xml;
    // After the round trip, exactly the fields marked before serialising are present; 11 is
    // `other`, declared at slot 12.
    for (int p : {1, 2, 5, 8, 10}) EXPECT_TRUE(back.isSet(p)) << "presence " << p;
    for (int p : {3, 4, 6, 7, 9, 11}) EXPECT_FALSE(back.isSet(p)) << "presence " << p;
    EXPECT_EQ(back.number(), 0);
    EXPECT_TRUE(back.ints().empty());
    EXPECT_EQ(back.inners_size(), 0u);

    // Slot 1 has presence 1, so clearing the slot clears the presence bit too.
    back.clearSlot(1);
    EXPECT_FALSE(back.isSet(1));
}

TEST(Messages, CopiesAreIndependent) {
    TestAll a;
    a.mutable_inner().set_label("a");
    a.add_inners().set_id(1);
    // The copy constructor and assignment must copy nested messages deeply, so changing b leaves a
    // unchanged.
    TestAll b = a;
    b.mutable_inner().set_label("b");
    b.mutable_inners(0).set_id(2);
    EXPECT_EQ(a.inner()->label(), "a");
    EXPECT_EQ(a.inners(0).id(), 1);
    TestAll c;
    c = b;
    EXPECT_EQ(c.inner()->label(), "b");
    // clone returns a base pointer; as<T> gives the object only for its real class and null
    // otherwise.
    auto d = c.clone();
    ASSERT_NE(d->as<TestAll>(), nullptr);
    EXPECT_EQ(d->as<TestAll>()->inners(0).id(), 2);
    EXPECT_EQ(d->as<TestInner>(), nullptr);
}

TEST(Messages, AnyClassListKeepsEachClass) {
    TestAll m;
    TestInner i;
    i.set_id(3);
    TestOther o;
    o.set_value(-4);
    // Each element is written inside its own root element, which lets the decoder rebuild a
    // TestInner and a TestOther in the same list.
    m.add_anything(i);
    m.add_anything(o);
    std::string xml;
    ASSERT_EQ(m.serialize(xml), 0);
    std::unique_ptr<CNMessageBase> back = XMLDecoder::decode(xml);
    ASSERT_NE(back, nullptr);
    auto* all = back->as<TestAll>();
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->anything_size(), 2u);
    EXPECT_EQ(all->anything(0).getTagID(), TestInner::tagID());
    EXPECT_EQ(all->anything(1).getTagID(), TestOther::tagID());
    EXPECT_EQ(all->anything(1).as<TestOther>()->value(), -4);
}

TEST(Messages, DecoderChoosesTheClassFromTheTextAlone) {
    TestOther o;
    o.set_value(42);
    std::string xml;
    ASSERT_EQ(o.serialize(xml), 0);
    // unSerialize, given only text, finds TestOther from its root element and returns a pointer
    // the caller must delete.
    CNMessageBase* m = XMLDecoder::unSerialize(xml, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getTagID(), 0x7700000000ull);
    EXPECT_EQ(m->getModule(), 99u);
    EXPECT_EQ(m->getType(), 2u);
    EXPECT_EQ(m->as<TestOther>()->value(), 42);
    delete m;
    // TestOther declares its tag outright. TestInner declares 0 and gets (99 << 24) | 1 =
    // 1660944385: module 99 shifted up, with type 1 in the low bits.
    EXPECT_EQ(TestInner::tagID(), (99ull << 24) | 1);
    EXPECT_EQ(MessageCatalogue::findByTag(TestAll::tagID()), &TestAll::messageClass());
}

TEST(Messages, ToleratesWhitespaceAndUnknownFields) {
    TestAll m;
    // The input has an XML declaration, padded and plus-signed integers, an unknown <future>
    // element that is skipped, a repeated <ints> element whose values are appended, and a nested
    // message wrapped in its root element.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<LMTest_TestAll>\n  <number> 12 </number>\n  <future>x</future>\n"
        "  <ints>1</ints><ints>2</ints>\n  <inner><LMTest_TestInner><id>+7</id></LMTest_TestInner></inner>\n"
        "</LMTest_TestAll>\n";
    ASSERT_EQ(m.unserialize(xml), 0);
    EXPECT_EQ(m.number(), 12);
    EXPECT_EQ(m.ints(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(m.inner()->id(), 7);
}

TEST(Messages, MalformedInputIsRefusedAndLeavesNoTrace) {
    const std::string prefix = "<LMTest_TestAll>";
    const std::string suffix = "</LMTest_TestAll>";
    // The cases cover syntax errors, class mismatches, content of the wrong shape, each integer
    // type just past its range (for example 2147483648 is INT32_MAX + 1), bad Base64, a repeated
    // scalar, and bad nested content.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not xml", "hello"},
        {"unclosed", prefix + "<number>1</number>"},
        {"two roots", prefix + suffix + prefix + suffix},
        {"unknown class", "<LMTest_Nothing><number>1</number></LMTest_Nothing>"},
        {"other class", "<LMTest_TestOther><value>1</value></LMTest_TestOther>"},
        {"text in integer", prefix + "<number>12a</number>" + suffix},
        {"empty integer", prefix + "<number></number>" + suffix},
        {"element in integer", prefix + "<number><x/></number>" + suffix},
        {"element in text", prefix + "<text>a<b/>c</text>" + suffix},
        {"int64 overflow", prefix + "<number>9223372036854775808</number>" + suffix},
        {"int32 overflow", prefix + "<ints>2147483648</ints>" + suffix},
        {"negative unsigned", prefix + "<uints>-1</uints>" + suffix},
        {"uint32 overflow", prefix + "<uints>4294967296</uints>" + suffix},
        {"uint64 overflow", prefix + "<bigs>18446744073709551616</bigs>" + suffix},
        {"bad base64", prefix + "<blob>@@@@</blob>" + suffix},
        {"scalar twice", prefix + "<number>1</number><number>2</number>" + suffix},
        {"message of wrong class", prefix + "<inner><LMTest_TestOther/></inner>" + suffix},
        {"text for a message", prefix + "<inner>abc</inner>" + suffix},
        {"empty message field", prefix + "<inner></inner>" + suffix},
        {"unknown nested class", prefix + "<anything><LMTest_Nope/></anything>" + suffix},
        {"bad nested value", prefix + "<inners><LMTest_TestInner><id>x</id></LMTest_TestInner></inners>" + suffix},
        {"stray text", prefix + "oops" + suffix},
    };
    for (const auto& c : cases) {
        TestAll m;
        // Values set before the call must survive a refused input, and no presence bit may be
        // added, even when part of the input was valid.
        m.set_number(99);
        m.set_text("kept");
        EXPECT_NE(m.unserialize(c.text), 0) << c.what;
        EXPECT_EQ(m.number(), 99) << c.what;
        EXPECT_EQ(m.text(), "kept") << c.what;
        EXPECT_FALSE(m.isSet(5)) << c.what;
        // A well-formed TestOther document is refused only by TestAll::unserialize; decode, which
        // takes any class, accepts it.
        if (std::string(c.what) != "other class") {
            EXPECT_EQ(XMLDecoder::decode(c.text), nullptr) << c.what;
        }
    }
}

TEST(Messages, DeepNestingIsRefusedWithoutCrashing) {
    std::string open, close;
    for (int i = 0; i < 200; ++i) {
        open += "<LMTest_TestAll><anything>";
        close = "</anything></LMTest_TestAll>" + close;
    }
    // The chain is 200 TestAll levels deep, each nested through the any-class list; decode must
    // return nullptr for it.
    std::string text = open + "<LMTest_TestInner/>" + close;
    EXPECT_EQ(XMLDecoder::decode(text), nullptr);
}

TEST(Messages, NulInTextIsReportedNotTruncated) {
    TestAll m;
    m.set_text(std::string("a\0b", 3));
    std::string xml = "unchanged";
    // A NUL in text makes serialize return non-zero and leave the output string as it was.
    EXPECT_NE(m.serialize(xml), 0);
    EXPECT_EQ(xml, "unchanged");
}

TEST(Messages, WrongKindAccessIsHarmless) {
    TestAll m;
    // A setter on a slot of another kind, or on an unknown slot, changes nothing. The getters then
    // return the zero or empty default.
    m.setText(1, "not an integer field"); // slot 1 is an integer
    m.setInt(77, 5);                      // no such slot
    EXPECT_FALSE(m.isSet(1));
    EXPECT_EQ(m.getText(1), "");
    EXPECT_EQ(m.getInt(77), 0);
}

TEST(Base64, EncodesAndRejects) {
    EXPECT_EQ(Base64::encode(""), "");
    // Outputs of 1, 2 and 6 bytes show padding of two, one and none.
    EXPECT_EQ(Base64::encode("f"), "Zg==");
    EXPECT_EQ(Base64::encode("fo"), "Zm8=");
    EXPECT_EQ(Base64::encode("foobar"), "Zm9vYmFy");
    std::string out;
    // A newline inside the input is skipped. A length that is not a multiple of 4, padding before
    // the end, or a character outside the alphabet makes decode return false.
    EXPECT_TRUE(Base64::decode("Zm9v\nYmE=", out));
    EXPECT_EQ(out, "fooba");
    EXPECT_FALSE(Base64::decode("Zm9", out));
    EXPECT_FALSE(Base64::decode("Zg==Zg==", out));
    EXPECT_FALSE(Base64::decode("Z*==", out));
}
