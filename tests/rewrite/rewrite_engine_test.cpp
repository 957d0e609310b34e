#include "rewrite/rewrite_engine.h"

#include <gtest/gtest.h>

#include "rewrite/pair_index.h"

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

namespace verdane {
namespace {

struct DetailCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> pairs;  // UTF-8
    std::vector<const char*> protect;
    const char* source;
    // The result with each change written as [new<old] (old: the source bytes it replaced).
    const char* marked;
};

// The result with its changes marked, as DetailCase::marked spells them.
ByteString Marked(const ByteString& source, const ByteString& result, const ChangeList& changes) {
    ByteString out;
    size_t copied = 0;
    for (const TextChange& c : changes) {
        EXPECT_LE(copied, c.result_begin);
        EXPECT_LT(c.result_begin, c.result_end);
        EXPECT_LE(c.source_begin, c.source_end);
        EXPECT_LE(c.source_end, source.size());
        out += result.substr(copied, c.result_begin - copied) + "[" +
               result.substr(c.result_begin, c.result_end - c.result_begin) + "<" +
               source.substr(c.source_begin, c.source_end - c.source_begin) + "]";
        copied = c.result_end;
    }
    return out + result.substr(copied);
}

// Both engines report the same text, count and changes; changes are what the pairs inserted,
// with what they replaced; protected words of the source are never touched.
TEST(RewriteDetailsTest, ChangesAndProtectedWordsInBothEngines) {
    const DetailCase cases[] = {
        {"no change", {{"美丽", "漂亮"}}, {}, "城市", "城市"},
        {"one change", {{"美丽", "漂亮"}}, {}, "美丽的城市", "[漂亮<美丽]的城市"},
        {"every occurrence", {{"城市", "都市"}}, {}, "城市与城市", "[都市<城市]与[都市<城市]"},
        {"adjacent replacements are one change",
         {{"美丽", "漂亮"}, {"城市", "都市"}},
         {},
         "美丽城市",
         "[漂亮都市<美丽城市]"},
        {"a chain merges into one change",
         {{"甲", "乙丙丁"}, {"丙丁", "戊己"}},
         {},
         "一甲二",
         "一[乙戊己<甲]二"},
        {"shorter and longer replacements keep the ranges",
         {{"兴致勃勃", "高兴"}, {"古", "很古老"}},
         {},
         "兴致勃勃地走访古城",
         "[高兴<兴致勃勃]地走访[很古老<古]城"},
        {"source markers vanish outside changes",
         {{"美丽", "漂亮"}},
         {},
         "美丽@@城",
         "[漂亮<美丽@@]城"},
        {"four-byte characters",
         {{"\xF0\xA0\x80\x80", "好的"}},
         {},
         "a\xF0\xA0\x80\x80z",
         "a[好的<\xF0\xA0\x80\x80]z"},
        {"a protected word is kept", {{"美丽", "漂亮"}}, {"美丽"}, "美丽的城市", "美丽的城市"},
        {"protected: only its occurrences",
         {{"城市", "都市"}},
         {"古城市"},
         "古城市与城市",
         "古城市与[都市<城市]"},
        {"protected word overlapping a head word's start",
         {{"丽的", "XY"}},
         {"美丽"},
         "美丽的",
         "美丽的"},
        {"protected word overlapping a head word's end",
         {{"美丽", "XY"}},
         {"丽的"},
         "美丽的",
         "美丽的"},
        {"protected word inside a longer head word",
         {{"兴致勃勃", "高兴"}},
         {"致勃"},
         "兴致勃勃",
         "兴致勃勃"},
        {"protection is on whole characters",
         {{"中文", "汉语"}},
         {"形"},  // D0 CE: its bytes straddle 中文 (D6 D0 CE C4)
         "中文",
         "[汉语<中文]"},
        {"replacements are not protected",
         {{"甲", "乙丙丁"}, {"丙丁", "戊己"}},
         {"丙丁"},
         "甲丙丁",
         "[乙戊己<甲]丙丁"},
        {"empty protected word ignored", {{"美丽", "漂亮"}}, {""}, "美丽", "[漂亮<美丽]"},
    };
    for (const DetailCase& c : cases) {
        WordPairs pairs;
        for (const auto& [head, replacement] : c.pairs) pairs.push_back({L(head), L(replacement)});
        ProtectedWords protect;
        for (const char* word : c.protect) protect.push_back(L(word));
        const ByteString source = L(c.source);
        RewriteDetails fast, indexed, sequential;
        const ByteString result = RewriteText(source, pairs, protect, &fast);
        EXPECT_EQ(RewriteTextSequential(source, pairs, protect, &sequential), result) << c.name;
        EXPECT_EQ(PairIndex(pairs).Rewrite(source, protect, &indexed), result) << c.name;
        EXPECT_EQ(fast.changes, sequential.changes) << c.name;
        EXPECT_EQ(indexed.changes, sequential.changes) << c.name;
        EXPECT_EQ(fast.replacements, sequential.replacements) << c.name;
        EXPECT_EQ(indexed.replacements, sequential.replacements) << c.name;
        EXPECT_EQ(LocalToUtf8(Marked(source, result, fast.changes)), c.marked) << c.name;
    }
}

}  // namespace
}  // namespace verdane

namespace verdane {
namespace {

// Words kept whole: the source is cut into words at the given '/' (which are not part of the
// text); a head word is replaced only where it begins and ends on a word boundary, a
// replacement counts as one word.
struct WholeWordCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> pairs;  // UTF-8
    const char* words;                                       // the source, '/' between words
    const char* expected;
};

TEST(RewriteTextTest, WordsKeptWhole) {
    const WholeWordCase cases[] = {
        {"a head word inside a word stays", {{"常用", "经常使用"}}, "通常/用于", "通常用于"},
        {"a head word that is a word goes", {{"用于", "用在"}}, "通常/用于", "通常用在"},
        {"a head word across two words goes", {{"常用于", "多用于"}}, "常/用于", "多用于"},
        {"a head word that ends inside a word stays", {{"确保守", "确守"}}, "确保/守护/进程", "确保守护进程"},
        {"a replacement is one word: nothing inside it matches",
         {{"美丽", "十分好看"}, {"好看", "漂亮"}},
         "美丽",
         "十分好看"},
        {"a replacement does not join the source behind it",
         {{"美丽", "好看"}, {"好看的", "漂亮的"}, {"看的", "瞧的"}},
         "美丽/的",
         "好看的"},
        {"a word of the source next to a replacement still goes",
         {{"美丽", "好看"}, {"的", "之"}},
         "美丽/的",
         "好看之"},
        {"without boundaries inside, the whole text is one word",
         {{"用于", "用在"}},
         "通常用于",
         "通常用于"},
    };
    for (const WholeWordCase& c : cases) {
        ByteString source;
        WordBoundaries words;
        std::vector<size_t> cuts;
        for (const char* p = c.words; *p;) {
            if (*p == '/') {
                cuts.push_back(source.size());
                ++p;
                continue;
            }
            const char* q = p;
            while (*q && *q != '/') ++q;
            source += L(std::string(p, q).c_str());
            p = q;
        }
        words = WordBoundaries(source.size());
        words.Set(0);
        words.Set(source.size());
        for (size_t cut : cuts) words.Set(cut);
        WordPairs pairs;
        for (const auto& [head, replacement] : c.pairs) pairs.push_back({L(head), L(replacement)});
        RewriteDetails details;
        EXPECT_EQ(LocalToUtf8(RewriteTextSequential(source, pairs, {}, &details, &words)),
                  c.expected)
            << c.name;
        EXPECT_EQ(LocalToUtf8(RewriteText(source, pairs, {}, &details, &words)), c.expected)
            << c.name;
        // Without the boundaries, the rewrite is the usual one.
        EXPECT_EQ(RewriteText(source, pairs, {}, &details), RewriteTextSequential(source, pairs))
            << c.name;
    }
}

}  // namespace
}  // namespace verdane
