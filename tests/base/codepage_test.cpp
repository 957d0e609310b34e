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

// Well-formed UTF-8 at the edges of each sequence length, and where the first fault lies.
TEST(CodepageTest, Utf8IsCheckedAtEveryEdge) {
    struct Case {
        std::string text;
        bool valid;
        size_t bad;  // where the fault lies, when not valid
    };
    const Case cases[] = {
        {"", true, 0},
        {"plain ascii text, longer than eight bytes", true, 0},
        {"\xC2\x80\xDF\xBF", true, 0},
        {"\xC0\x80", false, 0},                       // overlong
        {"abc\xC1\xBF", false, 3},                    // overlong
        {"\xE0\xA0\x80\xEF\xBF\xBF\xED\x9F\xBF", true, 0},
        {"abcdefgh\xE0\x9F\xBF", false, 8},          // overlong, behind eight ASCII bytes
        {"abcdefg\xED\xA0\x80", false, 7},           // a surrogate
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, 0},
        {"\xF0\x8F\xBF\xBF", false, 0},             // overlong
        {"x\xF4\x90\x80\x80", false, 1},            // beyond U+10FFFF
        {"\xF5\x80\x80\x80", false, 0},
        {"\x80", false, 0},                            // a continuation byte alone
        {"0123456789\xE5\x8F", false, 10},            // cut short at the end
        {"\xE5\x8F" "a", false, 0},                   // a byte missing inside
        {"\xC2", false, 0},
        {"\xF0\x90\x80", false, 0},
    };
    for (const Case& c : cases) {
        size_t bad = 12345;
        EXPECT_EQ(IsValidUtf8(c.text, &bad), c.valid) << testing::PrintToString(c.text);
        if (!c.valid) {
            EXPECT_EQ(bad, c.bad) << testing::PrintToString(c.text);
        }
    }
}

// Every Unicode scalar value comes back unchanged from UTF-8 -> local -> UTF-8, also the
// private-use characters whose GB18030 form the converter's newer table dropped.
TEST(CodepageTest, EveryScalarValueRoundTrips) {
    auto utf8 = [](char32_t c) {
        std::string s;
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | c >> 18);
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
        return s;
    };
    // In blocks, so that a failure names its character.
    for (char32_t block = 0; block < 0x110000; block += 0x1000) {
        std::string all;
        for (char32_t c = std::max<char32_t>(block, 1); c < block + 0x1000; ++c) {
            if (c < 0xD800 || c > 0xDFFF) all += utf8(c);
        }
        const ByteString back = LocalToUtf8(Utf8ToLocal(all));
        if (back == all) continue;
        for (char32_t c = std::max<char32_t>(block, 1); c < block + 0x1000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            EXPECT_EQ(LocalToUtf8(Utf8ToLocal(utf8(c))), utf8(c))
                << "U+" << std::hex << uint32_t(c);
        }
    }
}

TEST(CodepageTest, CharactersWhoseFormChangedAfter2005KeepThe2005Form) {
    struct Case {
        char32_t c;
        ByteString local;
    } cases[] = {
        {0xE78D, "\xA6\xD9"},          {0xE796, "\xA6\xF3"},         {0xE816, "\xFE\x51"},
        {0xE864, "\xFE\xA0"},          {0xFE10, "\x84\x31\x82\x36"}, {0x9FB4, "\x82\x35\x90\x37"},
        {0x20087, "\x95\x32\x90\x31"},
    };
    for (const Case& c : cases) {
        WideString wide;
        if (c.c < 0x10000) {
            wide += char16_t(c.c);
        } else {
            wide += char16_t(0xD800 + ((c.c - 0x10000) >> 10));
            wide += char16_t(0xDC00 + ((c.c - 0x10000) & 0x3FF));
        }
        EXPECT_EQ(WideToLocal(u"a" + wide + u"b"), "a" + c.local + "b")
            << std::hex << uint32_t(c.c);
        EXPECT_EQ(LocalToWide("a" + c.local + "b"), u"a" + wide + u"b")
            << std::hex << uint32_t(c.c);
    }
    // Every well-formed two-byte code that converts at all comes back byte for byte.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const ByteString code{char(lead), char(trail)};
            const ByteString utf8 = LocalToUtf8(code);
            if (utf8 == "\xEF\xBF\xBD") continue;
            EXPECT_EQ(Utf8ToLocal(utf8), code) << std::hex << lead << " " << trail;
        }
    }
}

// The conversions take most characters from tables; they must give what converting the whole
// text by way of UTF-16 gives, for every input, table or no table.
ByteString Utf8ToLocalByWide(const ByteString& utf8) { return WideToLocal(Utf8ToWide(utf8)); }
ByteString LocalToUtf8ByWide(const ByteString& local) { return WideToUtf8(LocalToWide(local)); }

TEST(CodepageTest, Utf8ToLocalGivesTheConversionByWayOfUtf16) {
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
            ASSERT_EQ(out, "x" + Utf8ToLocalByWide(utf8)) << "U+" << std::hex << uint32_t{cp};
            ASSERT_EQ(Utf8ToLocal(utf8), Utf8ToLocalByWide(utf8)) << "U+" << std::hex << uint32_t{cp};
        }
    }
    ByteString out;
    AppendUtf8AsLocal(all, out);
    EXPECT_EQ(out, Utf8ToLocalByWide(all));
    EXPECT_EQ(Utf8ToLocal(all), out);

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
        EXPECT_EQ(appended, "pre" + Utf8ToLocalByWide(text)) << text;
        EXPECT_EQ(Utf8ToLocal(text), Utf8ToLocalByWide(text)) << text;
    }
}

TEST(CodepageTest, LocalToUtf8GivesTheConversionByWayOfUtf16) {
    // Every two-byte code, well-formed or not, on its own and twice (the second time from the
    // table), and all of them in one text.
    ByteString all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x00; trail <= 0xFF; ++trail) {
            const ByteString code{char(lead), char(trail)};
            if (trail != 0) all += code;
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(LocalToUtf8(code), LocalToUtf8ByWide(code))
                    << std::hex << lead << " " << trail;
            }
        }
    }
    EXPECT_EQ(LocalToUtf8(all), LocalToUtf8ByWide(all));

    const ByteString total = Utf8ToLocal(kTotalUtf8);
    const ByteString mixed[] = {
        total,
        "a\x95\x32\x90\x31" + total,        // a four-byte character
        total + "\xB5",                      // a lead byte at the end
        "\x80\xB5\xC4\xFF",                  // bytes that start no character
        "\xB5\x30\xB5\xC4",                  // a lead byte before a digit that ends no character
        ByteString("\xB5\xC4\0\xB5\xC4", 5),  // zero byte
        "plain ASCII",
        "",
    };
    for (const ByteString& text : mixed)
        EXPECT_EQ(LocalToUtf8(text), LocalToUtf8ByWide(text)) << text;
}

}  // namespace
}  // namespace verdane
