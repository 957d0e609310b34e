#include "base/codepage.h"

#include <gtest/gtest.h>

namespace verdane {
namespace {

// "总数：%d" in GBK and in UTF-8.
const ByteString kTotalGbk = "\xD7\xDC\xCA\xFD\xA3\xBA%d";
const ByteString kTotalUtf8 = "\xE6\x80\xBB\xE6\x95\xB0\xEF\xBC\x9A%d";

TEST(CodepageTest, EmptyInputGivesEmptyOutputEverywhere) {
    EXPECT_EQ(LocalToWide(""), u"");
    EXPECT_EQ(Utf8ToWide(""), u"");
    EXPECT_EQ(WideToLocal(u""), "");
    EXPECT_EQ(WideToUtf8(u""), "");
    EXPECT_EQ(LocalToUtf8(""), "");
    EXPECT_EQ(Utf8ToLocal(""), "");
}

TEST(CodepageTest, GbkTextRoundTripsByteForByte) {
    EXPECT_EQ(LocalToUtf8(kTotalGbk), kTotalUtf8);
    EXPECT_EQ(Utf8ToLocal(kTotalUtf8), kTotalGbk);
    // Every two-byte GBK character of the first rows survives the round trip.
    ByteString all;
    for (int lead = 0xB0; lead <= 0xB4; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            all += static_cast<char>(lead);
            all += static_cast<char>(trail);
        }
    EXPECT_EQ(Utf8ToLocal(LocalToUtf8(all)), all);
}

TEST(CodepageTest, CharactersOutsideGbkSurviveAsFourByteSequences) {
    const ByteString emoji_utf8 = "a\xF0\x9F\x98\x80z";  // U+1F600
    ByteString local = Utf8ToLocal(emoji_utf8);
    EXPECT_EQ(local, "a\x94\x39\xFC\x36z");
    EXPECT_EQ(LocalToUtf8(local), emoji_utf8);
    EXPECT_EQ(LocalToWide(local), u"a\U0001F600z");
}

TEST(CodepageTest, EmbeddedZeroEndsTheInput) {
    const ByteString with_zero("ab\0cd", 5);
    EXPECT_EQ(LocalToUtf8(with_zero), "ab");
    EXPECT_EQ(Utf8ToLocal(with_zero), "ab");
    EXPECT_EQ(WideToUtf8(WideString(u"x\0y", 3)), "x");
}

TEST(CodepageTest, MalformedInputIsReplacedAndTheRestConverted) {
    struct Case {
        ByteString utf8;
        ByteString local;
    } cases[] = {
        {"a\xFF"
         "b",
         "a?b"},  // a byte that never occurs in UTF-8
        {"\xE6\x80"
         "b",
         "??b"},              // a truncated sequence: one per byte
        {"x\xE6\x80", "x?"},  // truncated at the end
        {"\xC0\xAF"
         "c",
         "??c"},  // an overlong form
    };
    for (const Case& c : cases) {
        ByteString local = Utf8ToLocal(c.utf8);
        // U+FFFD comes out in GB18030 as its four-byte form; count it as one "?".
        ByteString shown;
        for (size_t i = 0; i < local.size();) {
            if (local.compare(i, 4, "\x84\x31\xA4\x37") == 0) {
                shown += '?';
                i += 4;
            } else {
                shown += local[i++];
            }
        }
        EXPECT_EQ(shown, c.local) << "input " << c.utf8;
    }
    // Malformed GB18030 (a lone lead byte, 0x80, 0xFF) gives U+FFFD and goes on.
    EXPECT_EQ(LocalToUtf8("\x80"
                          "a\xFF"
                          "b\xD6"),
              "\xEF\xBF\xBD"
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // A lone surrogate cannot be written in either target.
    EXPECT_EQ(WideToLocal(WideString{u'a', char16_t(0xD800), u'b'}), "a?b");
    EXPECT_EQ(WideToUtf8(WideString{u'a', char16_t(0xDC00), u'b'}),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(CodepageTest, LongTextsConvert) {
    ByteString big;
    for (int i = 0; i < 100000; ++i) big += kTotalGbk;
    EXPECT_EQ(Utf8ToLocal(LocalToUtf8(big)), big);
}

TEST(CodepageTest, CharacterLengthsAndValidity) {
    struct Case {
        ByteString text;
        size_t pos;
        size_t len;
        bool well_formed;
    } cases[] = {
        {"a", 0, 1, true},
        {"\xD6\xD0", 0, 2, true},
        {"\x81\x40", 0, 2, true},
        {"\x94\x39\xFC\x38", 0, 4, true},
        {"\x80", 0, 1, false},
        {"\xFF", 0, 1, false},
        {"\xD6", 0, 1, false},          // a lead byte at the end
        {"\xD6\x7F", 0, 1, false},      // a lead byte without a fitting follower
        {"\x94\x39\xFC", 0, 1, false},  // a four-byte form cut short
        {"\x94\x39\x41\x38", 0, 1, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.well_formed;
        EXPECT_EQ(LocalCharLength(c.text, c.pos, &ok), c.len) << testing::PrintToString(c.text);
        EXPECT_EQ(ok, c.well_formed) << testing::PrintToString(c.text);
    }
    size_t bad = 0;
    EXPECT_TRUE(IsValidLocal(kTotalGbk));
    EXPECT_FALSE(IsValidLocal("ab\xD6", &bad));
    EXPECT_EQ(bad, 2u);
    EXPECT_TRUE(IsValidUtf8(kTotalUtf8));
    EXPECT_FALSE(IsValidUtf8("ok\xED\xA0\x80", &bad));  // an encoded surrogate
    EXPECT_EQ(bad, 2u);
    EXPECT_FALSE(IsValidUtf8(kTotalGbk, &bad));
    EXPECT_EQ(bad, 0u);
}

// AppendUtf8AsLocal must give Utf8ToLocal's bytes for every input, table or no table.
TEST(CodepageTest, AppendUtf8AsLocalGivesTheGeneralConversion) {
    // Every character of the Basic Multilingual Plane, each on its own and twice (the second
    // time from the table), and all of them in one text.
    ByteString all;
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const ByteString utf8 = WideToUtf8(WideString(1, static_cast<char16_t>(cp)));
        all += utf8;
        for (int round = 0; round < 2; ++round) {
            ByteString out = "x";
            AppendUtf8AsLocal(utf8, out);
            ASSERT_EQ(out, "x" + Utf8ToLocal(utf8)) << "U+" << std::hex << uint32_t{cp};
        }
    }
    ByteString out;
    AppendUtf8AsLocal(all, out);
    EXPECT_EQ(out, Utf8ToLocal(all));

    const ByteString mixed[] = {
        kTotalUtf8,
        "a\xF0\x9F\x98\x80"
        "b" +
            kTotalUtf8,                               // beyond the plane
        kTotalUtf8 + "\xE6\x80",                      // cut short
        "\xC0\xAF\xE6\x80\xBB",                       // overlong
        "\xED\xA0\x80x",                              // surrogate
        "\xE6\x80\xBB\x80\xE6\x80\xBB",               // stray continuation byte
        ByteString("\xE6\x80\xBB\0\xE6\x80\xBB", 7),  // zero byte
        "",
    };
    for (const ByteString& text : mixed) {
        ByteString appended = "pre";
        AppendUtf8AsLocal(text, appended);
        EXPECT_EQ(appended, "pre" + Utf8ToLocal(text)) << text;
    }
}

}  // namespace
}  // namespace verdane
