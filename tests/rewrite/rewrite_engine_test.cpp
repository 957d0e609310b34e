#include "rewrite/rewrite_engine.h"

#include <gtest/gtest.h>

namespace verdane {
namespace {

// Examples are written in UTF-8 and run in the local code page, as the program runs them.
ByteString L(const char* utf8) { return Utf8ToLocal(utf8); }

struct EngineCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> pairs;  // UTF-8
    const char* source;
    const char* expected;
};

ByteString Rewrite(const EngineCase& c) {
    WordPairs pairs;
    for (const auto& [head, replacement] : c.pairs) pairs.push_back({L(head), L(replacement)});
    return RewriteText(L(c.source), pairs);
}

TEST(RewriteTextTest, SequentialReplacementWithProtectionMarker) {
    const EngineCase cases[] = {
        {"no pairs: markers removed", {}, "a@@b", "ab"},
        {"no pairs: odd marker run keeps its last @", {}, "x@@@y", "x@y"},
        {"no pairs: two markers vanish", {}, "@@@@", ""},
        {"marker stops a later head word", {{"美丽", "漂亮"}, {"漂亮", "好看"}}, "美丽", "漂亮"},
        {"order decides", {{"漂亮", "好看"}, {"美丽", "漂亮"}}, "美丽漂亮", "漂亮好看"},
        {"first two bytes are unprotected", {{"ab", "xy"}, {"xy", "zz"}}, "ab", "zz"},
        {"no loop when the replacement holds its head word",
         {{"ab", "abab"}},
         "ab ab",
         "abab abab"},
        {"one-byte replacement skipped", {{"ab", "x"}}, "ab", "ab"},
        {"empty replacement skipped", {{"ab", ""}}, "ab", "ab"},
        {"empty head word skipped", {{"", "xy"}}, "ab", "ab"},
        {"ASCII start splits a character while protected", {{"ab", "A好"}}, "ab", "A好"},
        {"no overlap within one pair", {{"aa", "b1"}}, "aaa", "b1a"},
        {"every occurrence, left to right", {{"城市", "都市"}}, "城市与城市", "都市与都市"},
        {"later head inside the unprotected tail",
         {{"甲", "乙丙丁"}, {"丙丁", "戊己"}},
         "甲",
         "乙戊己"},
        {"source markers vanish too", {{"美丽", "漂亮"}}, "美丽@@", "漂亮"},
    };
    for (const EngineCase& c : cases) EXPECT_EQ(Rewrite(c), L(c.expected)) << c.name;
}

// The count is of head words replaced, whatever happens to the replacements later.
TEST(RewriteTextTest, CountsTheReplacements) {
    const struct {
        EngineCase c;
        size_t count;
    } cases[] = {
        {{"none", {{"美丽", "漂亮"}}, "城市", "城市"}, 0},
        {{"every occurrence", {{"城市", "都市"}}, "城市与城市", "都市与都市"}, 2},
        {{"a replacement replaced again", {{"ab", "xy"}, {"xy", "zz"}}, "ab", "zz"}, 2},
        {{"protected, not counted twice", {{"美丽", "漂亮"}, {"漂亮", "好看"}}, "美丽", "漂亮"}, 1},
        {{"refused on a character boundary", {{"形", "样子"}}, "中文形", "中文样子"}, 1},
    };
    for (const auto& [c, count] : cases) {
        WordPairs pairs;
        for (const auto& [head, replacement] : c.pairs) pairs.push_back({L(head), L(replacement)});
        size_t replaced = 99;
        EXPECT_EQ(RewriteText(L(c.source), pairs, &replaced), L(c.expected)) << c.name;
        EXPECT_EQ(replaced, count) << c.name;
    }
}

// A head word matches only on whole characters of the working text.
TEST(RewriteTextTest, MatchesOnlyOnCharacterStarts) {
    // 中文 is D6 D0 CE C4; 形 is D0 CE, straddling the two characters.
    ASSERT_EQ(L("中文"), "\xD6\xD0\xCE\xC4");
    ASSERT_EQ(L("形"), "\xD0\xCE");
    const EngineCase cases[] = {
        {"straddling match refused", {{"形", "样子"}}, "中文", "中文"},
        {"search goes on after a refused match", {{"形", "样子"}}, "中文形", "中文样子"},
        {"a match must end on a character start", {{"中", "X1"}}, "中文", "X1文"},
    };
    for (const EngineCase& c : cases) EXPECT_EQ(Rewrite(c), L(c.expected)) << c.name;

    // Raw byte cases: malformed bytes are characters of their own; four-byte characters are
    // whole.
    struct ByteCase {
        const char* name;
        ByteString head, replacement, source, expected;
    } bytes[] = {
        {"0xFF is a character",
         "\xFF"
         "b",
         "cc",
         "a\xFF"
         "b",
         "acc"},
        {"0x80 is a character", "\x80", "zz", "\x80\x80", "zzzz"},
        {"lead byte at the end is a character", "\xD6", "zz", "a\xD6", "azz"},
        {"inside a four-byte character", "\x39\xFC", "zz", "\x94\x39\xFC\x36", "\x94\x39\xFC\x36"},
        {"a whole four-byte character", "\x94\x39\xFC\x36", "zz", "a\x94\x39\xFC\x36", "azz"},
        {"tail byte of a two-byte character",
         "\xC4"
         "a",
         "zz",
         "\xCE\xC4"
         "a",
         "\xCE\xC4"
         "a"},
    };
    for (const ByteCase& c : bytes) {
        EXPECT_EQ(RewriteText(c.source, {{c.head, c.replacement}}), c.expected) << c.name;
    }
}

TEST(RewriteTextTest, ProtectedReplacementKeepsItsOwnClassification) {
    // A好 is 41 BA C3: the marker goes between BA and C3, and C3 stays a non-start byte.
    WorkingText w = ProtectReplacement(L("A好"));
    EXPECT_EQ(w.bytes, "A\xBA@@\xC3");
    EXPECT_EQ(w.starts, (std::vector<bool>{true, true, true, true, false}));
    // So a later head word starting at C3 cannot match inside the inserted text.
    EXPECT_EQ(RewriteText("ab\xC3\xC0", {{"ab", L("A好")}, {"\xC3\xC0", "zz"}}), "A\xBA\xC3zz");

    WorkingText two = ProtectReplacement(L("漂"));
    EXPECT_EQ(two.bytes, L("漂") + "@@");
    EXPECT_EQ(two.starts, (std::vector<bool>{true, false, true, true}));
}

TEST(ReplaceAllTest, PlainByteRuleForMarkerRemoval) {
    struct Case {
        ByteString text, target, substitute, expected;
    } cases[] = {
        {"@@@@", "@@", "", ""},
        {"@@@", "@@", "", "@"},
        {"a@@b@@", "@@", "", "ab"},
        // No regard for characters: the marker can sit inside a double-byte sequence.
        {"\xBA@@\xC3", "@@", "", "\xBA\xC3"},
        {"abab", "ab", "abab", "abababab"},
    };
    for (Case& c : cases) {
        ByteString text = c.text;
        EXPECT_EQ(ReplaceAll(text, c.target, c.substitute), c.expected) << c.text;
        EXPECT_EQ(text, c.expected);
    }
}

TEST(ReplaceAllTest, WorkingTextStartsFollowTheReplacements) {
    WorkingText text = WorkingText::Classify(L("中文中"));
    ReplaceAll(text, L("中"), WorkingText::Classify("xyz"));
    EXPECT_EQ(text.bytes, "xyz" + L("文") + "xyz");
    EXPECT_EQ(text.starts, (std::vector<bool>{true, true, true, true, false, true, true, true}));
}

}  // namespace
}  // namespace verdane

namespace verdane {
namespace {

// An independent, in-place form of the rules: splice each accepted match where it stands.
ByteString SpliceOracle(const ByteString& source, const WordPairs& pairs) {
    WorkingText text = WorkingText::Classify(source);
    for (const WordPair& pair : pairs) {
        if (pair.replacement.size() < 2 || pair.head.empty()) continue;
        const WorkingText sub = ProtectReplacement(pair.replacement);
        for (size_t pos = 0;;) {
            const size_t match = text.bytes.find(pair.head, pos);
            if (match == ByteString::npos) break;
            const size_t end = match + pair.head.size();
            if (!text.starts[match] || (end < text.bytes.size() && !text.starts[end])) {
                pos = match + 1;
                continue;
            }
            text.bytes.replace(match, pair.head.size(), sub.bytes);
            text.starts.erase(text.starts.begin() + match, text.starts.begin() + end);
            text.starts.insert(text.starts.begin() + match, sub.starts.begin(), sub.starts.end());
            pos = match + sub.bytes.size();
        }
    }
    for (size_t pos = 0; (pos = text.bytes.find("@@", pos)) != ByteString::npos;) {
        text.bytes.erase(pos, 2);
    }
    return text.bytes;
}

TEST(RewriteTextTest, AgreesWithInPlaceSplicingOnRandomTexts) {
    // A small alphabet so that matches, overlaps, straddling bytes and markers are frequent:
    // 中 D6 D0, 文 CE C4, 形 D0 CE, 好 BA C3, ASCII letters, "@" and a stray 0x80.
    const std::vector<ByteString> alphabet = {"\xD6\xD0", "\xCE\xC4", "\xD0\xCE", "\xBA\xC3",
                                              "a",        "b",        "@",        "\x80"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto random_text = [&](uint32_t max_pieces) {
        ByteString s;
        for (uint32_t i = 0, n = next(max_pieces + 1); i < n; ++i) s += alphabet[next(8)];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        WordPairs pairs;
        for (uint32_t i = 0, n = next(5); i < n; ++i)
            pairs.push_back({random_text(2), random_text(3)});
        // Sometimes a head word made of raw bytes that straddle characters.
        if (next(4) == 0) pairs.push_back({"\xD0\xCE", random_text(2)});
        const ByteString source = random_text(12);
        ASSERT_EQ(RewriteText(source, pairs), SpliceOracle(source, pairs)) << "round " << round;
    }
}

}  // namespace
}  // namespace verdane
