// The fast engine, through the one way every caller takes (PairIndex::Rewrite, behind RewriteText
// too), against the sequential reference, byte for byte, count and changes included: on random
// pair sequences and texts drawn from small alphabets, so that overlaps, chains of pairs, marker
// effects and refusals at character starts are frequent; and on the shapes that cost most
// (one pair hitting everywhere, a run of one character that a pair shortens, many head words
// sharing a long beginning, chains, head words holding the marker), long enough to be rewritten
// in pieces.
#include <gtest/gtest.h>

#include <random>

#include "rewrite/pair_index.h"
#include "rewrite/rewrite_engine.h"

namespace verdane {
namespace {

struct Alphabet {
    const char* name;
    std::vector<ByteString> pieces;
};

// 中 D6 D0, 文 CE C4, 形 D0 CE (its bytes straddle 中文), 好 BA C3, a four-byte character,
// ASCII letters, "@" and bytes that start no character.
const Alphabet kAlphabets[] = {
    {"mixed",
     {"\xD6\xD0", "\xCE\xC4", "\xD0\xCE", "\xBA\xC3", "\x81\x30\x81\x30", "a", "b", "@", "\x80"}},
    {"straddling", {"\xD6\xD0", "\xCE\xC4", "\xD0\xCE", "\xD0", "\xCE", "@"}},
    {"markers", {"@", "a", "\xBA\xC3", "@@"}},
    {"ascii", {"a", "b", "c"}},
    {"four-byte", {"\x81\x30\x81\x30", "\x81\x30", "\x81\x31", "\x30", "\x81"}},
};

class Generator {
  public:
    Generator(uint32_t seed, const Alphabet& alphabet) : random_(seed), alphabet_(alphabet) {}

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    ByteString Text(size_t max_pieces) {
        ByteString s;
        for (size_t i = 0, n = Below(max_pieces + 1); i < n; ++i)
            s += alphabet_.pieces[Below(alphabet_.pieces.size())];
        return s;
    }

    // A piece of text that is there: of the source or of an earlier replacement; up to 12 bytes.
    ByteString Slice(const ByteString& from) {
        if (from.empty()) return Text(2);
        const size_t begin = Below(from.size());
        return from.substr(begin, 1 + Below(std::min<size_t>(from.size() - begin, 12)));
    }

  private:
    std::mt19937 random_;
    const Alphabet& alphabet_;
};

// Word boundaries for source as a segmenter could give them: both ends and about half of the
// character starts, drawn from the text itself so that each text gets its own.
WordBoundaries SomeWords(const ByteString& source) {
    WordBoundaries words(source.size());
    words.Set(0);
    words.Set(source.size());
    std::mt19937 random(static_cast<uint32_t>(std::hash<ByteString>()(source)));
    for (size_t i = 0; i < source.size(); i += LocalCharLength(source, i))
        if (random() & 1) words.Set(i);
    return words;
}

// Expects the fast engine's output, count and changes for source and pairs to be the sequential
// engine's, without and with protect, and with words kept whole.
void ExpectSequentialResult(const ByteString& source, const WordPairs& pairs,
                            const ProtectedWords& protect, const std::string& name) {
    size_t fast_count = 0, sequential_count = 0;
    const ByteString expected = RewriteTextSequential(source, pairs, &sequential_count);
    const PairIndex index(pairs);
    ASSERT_EQ(index.Rewrite(source, &fast_count), expected) << name;
    ASSERT_EQ(fast_count, sequential_count) << name;
    RewriteDetails fast, sequential;
    const ByteString guarded = RewriteTextSequential(source, pairs, protect, &sequential);
    ASSERT_EQ(index.Rewrite(source, protect, &fast), guarded) << name;
    ASSERT_EQ(fast.replacements, sequential.replacements) << name;
    ASSERT_EQ(fast.changes, sequential.changes) << name;
    if (protect.empty()) {
        ASSERT_EQ(guarded, expected) << name;
    }
    const WordBoundaries words = SomeWords(source);
    RewriteDetails fast_whole, sequential_whole;
    ASSERT_EQ(index.Rewrite(source, protect, &fast_whole, &words),
              RewriteTextSequential(source, pairs, protect, &sequential_whole, &words))
        << name << " (words kept whole)";
    ASSERT_EQ(fast_whole.replacements, sequential_whole.replacements) << name;
    ASSERT_EQ(fast_whole.changes, sequential_whole.changes) << name;
    // Rewritten once, with the pairs chosen for the text (a short one): the same again.
    size_t once_count = 0;
    ASSERT_EQ(RewriteText(source, pairs, &once_count), expected) << name << " (once)";
    ASSERT_EQ(once_count, sequential_count) << name << " (once)";
    RewriteDetails once_whole, again;
    ASSERT_EQ(RewriteText(source, PairTable(pairs), protect, &once_whole, &words),
              RewriteTextSequential(source, pairs, protect, &again, &words))
        << name << " (once, words kept whole)";
    ASSERT_EQ(once_whole.replacements, sequential_whole.replacements) << name;
    ASSERT_EQ(once_whole.changes, sequential_whole.changes) << name;
}

TEST(DifferentialTest, FastEngineGivesTheSequentialOutput) {
    int compared = 0;
    for (const Alphabet& alphabet : kAlphabets) {
        for (uint32_t seed = 1; seed <= 800; ++seed) {
            Generator g(seed, alphabet);
            const ByteString source = g.Text(4 + g.Below(40));
            WordPairs pairs;
            ByteString seen = source;
            // The working text as the sequence so far leaves it: pieces of it reach across
            // inserted replacements, markers included.
            WorkingText working = WorkingText::Classify(source);
            for (size_t i = 0, n = g.Below(12); i < n; ++i) {
                const size_t kind = g.Below(3);
                ByteString head = kind == 0   ? g.Slice(seen)
                                  : kind == 1 ? g.Slice(working.bytes)
                                              : g.Text(3);
                ByteString replacement = g.Text(4);
                seen += replacement;
                if (replacement.size() >= 2 && !head.empty() && working.bytes.size() < 4096)
                    ReplaceAll(working, head, ProtectReplacement(replacement));
                pairs.push_back({std::move(head), std::move(replacement)});
            }
            // Now and then a head word twice in the sequence.
            if (!pairs.empty() && g.Below(4) == 0) pairs.push_back(pairs[g.Below(pairs.size())]);
            if (RewriteSizeBound(source.size(), pairs) > (1u << 20)) continue;
            // The changes, and words of the source kept from every pair.
            ProtectedWords protect;
            for (size_t i = 0, n = g.Below(3); i < n; ++i) protect.push_back(g.Slice(source));
            ExpectSequentialResult(source, pairs, protect,
                                   std::string(alphabet.name) + " seed " + std::to_string(seed));
            if (HasFatalFailure()) return;
            ++compared;
        }
    }
    EXPECT_GT(compared, 3000);
}

// Head words far longer than usual (longer than a walk's remembered length), several sharing a
// long beginning, and one index used on texts from a few bytes to a few hundred thousand, one
// after the other: the arrays a rewrite keeps between texts must not carry anything over.
TEST(DifferentialTest, LongHeadWordsAndTextsOfEverySize) {
    // A head word of 304 bytes that the first pair's insertion completes 300 bytes from its
    // start: the place where it starts read more than a byte count can hold before.
    ByteString letters;
    for (size_t k = 0; k < 300; ++k) letters += static_cast<char>('a' + k % 26);
    const WordPairs chain = {{"Q", "ZZ"}, {letters + "ZZ@@", "ok"}};
    EXPECT_EQ(RewriteTextSequential(letters + "Q", chain), "ok");
    EXPECT_EQ(RewriteText(letters + "Q", chain), "ok");

    const Alphabet& alphabet = kAlphabets[0];
    size_t replaced = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Generator g(seed, alphabet);
        ByteString sample = g.Text(400);
        while (sample.size() < 600) sample += g.Text(400);
        WordPairs pairs;
        for (size_t i = 0; i < 8; ++i) {
            const size_t begin = g.Below(sample.size() - 400);
            ByteString head = sample.substr(begin, 250 + g.Below(150));
            if (i % 2) head = pairs[i - 1].head.substr(0, 260) + g.Text(3);
            pairs.push_back({std::move(head), g.Text(6) + "ab"});
        }
        for (size_t i = 0; i < 6; ++i) pairs.push_back({g.Slice(sample), g.Text(4) + "ab"});
        const PairIndex index(pairs);
        for (const size_t repeats : {1, 400, 0, 3, 1}) {
            ByteString source;
            for (size_t k = 0; k < repeats; ++k) source += sample.substr(0, 200 + g.Below(400));
            if (repeats == 0) source = g.Text(5);
            size_t fast_count = 0, sequential_count = 0;
            const ByteString expected = RewriteTextSequential(source, pairs, &sequential_count);
            ASSERT_EQ(index.Rewrite(source, &fast_count), expected)
                << "seed " << seed << ", " << source.size() << " bytes";
            ASSERT_EQ(fast_count, sequential_count) << "seed " << seed;
            replaced += fast_count;
        }
    }
    EXPECT_GT(replaced, 1000u);
}

// A text rewritten once indexes only the pairs whose head words it holds; the others must still
// replace what the replacements of earlier pairs make of the text: a head word that ends in a
// replacement's first bytes, begins in its last ones, lies inside it, or comes of a chain.
struct MadeHeadWordCase {
    const char* name;
    ByteString source;
    WordPairs pairs;
};

std::vector<MadeHeadWordCase> MadeHeadWordCases() {
    return {
        {"ends in the first bytes", "say xab now", {{"ab", "cdq"}, {"xc", "YY"}}},
        {"is the first bytes", "xab", {{"ab", "cdq"}, {"cd", "ZZ"}}},
        {"begins in the rest", "abz", {{"ab", "cdqr"}, {"rz", "WW"}}},
        {"lies in the rest", "ab ab", {{"ab", "cdqrs"}, {"qr", "VV"}}},
        {"a chain", "1ab2", {{"ab", "cdef"}, {"f2", "ghij"}, {"j", "kk"}, {"1c", "mm"}}},
        {"an earlier pair is not applied again", "xab", {{"xc", "YY"}, {"ab", "cdq"}}},
        {"between two replacements", "abab", {{"ab", "cdqr"}, {"rc", "NN"}}},
        {"across a protected marker", "ab", {{"ab", "cd"}, {"d@", "PP"}, {"@@", "QQ"}}},
        {"double-byte characters", Utf8ToLocal("古城在西"),
         {{Utf8ToLocal("古城"), Utf8ToLocal("城市遗址")},
          {Utf8ToLocal("遗址在"), Utf8ToLocal("旧地于")},
          {Utf8ToLocal("于西"), Utf8ToLocal("向西")}}},
        {"a beginning that the text holds", Utf8ToLocal("古城古城墙"),
         {{Utf8ToLocal("城墙"), Utf8ToLocal("城垣")},
          {Utf8ToLocal("古城垣"), Utf8ToLocal("旧城垣")},
          {Utf8ToLocal("城古城垣"), Utf8ToLocal("不该")}}},
    };
}

TEST(DifferentialTest, HeadWordsThatReplacementsMakeAreFoundInAShortText) {
    for (const MadeHeadWordCase& c : MadeHeadWordCases()) {
        size_t count = 0, sequential_count = 0;
        const ByteString expected = RewriteTextSequential(c.source, c.pairs, &sequential_count);
        EXPECT_EQ(RewriteText(c.source, c.pairs, &count), expected) << c.name;
        EXPECT_EQ(count, sequential_count) << c.name;
        ExpectSequentialResult(c.source, c.pairs, {}, c.name);
    }
}

// The same in a text long enough to go to the engine in pieces, cut where no head word can lie.
TEST(DifferentialTest, HeadWordsThatReplacementsMakeAreFoundInALongText) {
    for (const MadeHeadWordCase& c : MadeHeadWordCases()) {
        ByteString source;
        for (size_t k = 0; source.size() < 80 * 1024; ++k) source += c.source + (k % 7 ? "\n" : " ");
        ExpectSequentialResult(source, c.pairs, {}, c.name);
        ExpectSequentialResult(source, c.pairs, {c.pairs[0].head}, c.name);
    }
}

// Many head words behind the same two bytes, their next bytes from the whole byte range, so that
// trie nodes with many children occur; texts made of pieces of them and of any bytes.
TEST(DifferentialTest, ManyHeadWordsBehindTheSameBytes) {
    const ByteString prefixes[] = {"ab", "\xB0\xA1", "@@"};
    size_t replaced = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const auto below = [&random](size_t n) {
            return std::uniform_int_distribution<size_t>(0, n - 1)(random);
        };
        const auto bytes = [&](size_t n) {
            ByteString b;
            for (size_t k = 0; k < n; ++k) b += static_cast<char>(below(256));
            return b;
        };
        WordPairs pairs;
        for (size_t i = 0, n = 40 + below(200); i < n; ++i)
            pairs.push_back({prefixes[below(3)] + bytes(below(4)), bytes(2 + below(4))});
        ByteString source;
        while (source.size() < 600)
            source += below(3) ? pairs[below(pairs.size())].head : bytes(1 + below(3));
        size_t fast_count = 0, sequential_count = 0;
        const ByteString expected = RewriteTextSequential(source, pairs, &sequential_count);
        ASSERT_EQ(RewriteText(source, pairs, &fast_count), expected) << "seed " << seed;
        ASSERT_EQ(fast_count, sequential_count) << "seed " << seed;
        replaced += fast_count;
    }
    EXPECT_GT(replaced, 1000u);
}

// A long text where most pairs make it longer, in many pieces: the result and count are the
// sequential engine's, with words protected too.
TEST(DifferentialTest, LongTextThatGrows) {
    Generator g(7, kAlphabets[0]);
    ByteString source;
    while (source.size() < 300 * 1024) source += g.Text(30) + "\n";
    WordPairs pairs;
    for (size_t i = 0; i < 40; ++i) {
        const size_t begin = g.Below(source.size() - 8);
        ByteString head = source.substr(begin, 2 + g.Below(5));
        pairs.push_back({std::move(head), g.Text(3) + "\xD6\xD0\xCE\xC4" + g.Text(2)});
    }
    ExpectSequentialResult(source, pairs, {source.substr(1000, 3)}, "growing");
    EXPECT_GT(RewriteText(source, pairs).size(), source.size() + source.size() / 4);
}

// The shapes that cost most, at a size where the engine gets the text in pieces (or, where no
// character can be a cut, whole, to the indexed engine or, with few pairs in play, to the
// sequential one): each against the sequential engine.
TEST(DifferentialTest, WorstCaseShapes) {
    const auto L = [](const char* utf8) { return Utf8ToLocal(utf8); };
    const auto repeat = [](const ByteString& piece, size_t bytes) {
        ByteString out;
        while (out.size() < bytes) out += piece;
        return out;
    };
    constexpr size_t kBytes = 80 * 1024;
    struct Shape {
        std::string name;
        ByteString source;
        WordPairs pairs;
        ProtectedWords protect;
    };
    std::vector<Shape> shapes;
    shapes.push_back({"one pair hitting everywhere",
                      repeat(L("我们参观了这座古城，古城的历史很悠久。\n"), kBytes),
                      {{L("古城"), L("古老的城市遗址")}},
                      {L("古城的历")}});
    // 的 repeated, an odd number of times, and a pair that halves it: no character can be cut.
    shapes.push_back({"one character shortened",
                      repeat(L("的"), kBytes) + L("的"),
                      {{L("的的"), L("的")}, {L("的"), L("地")}},
                      {L("的的的")}});
    {
        // No character can be a cut, and more pairs are in play than the sequential engine
        // takes: the indexed engine gets the whole text.
        Shape shape{"one character, many pairs", repeat(L("的"), kBytes), {}, {L("地的")}};
        const char* heads[] = {"的的的", "的的", "的地", "地的", "的得", "得的",
                               "的地的", "地地", "的", "地得的"};
        const char* replacements[] = {"的地", "的", "地的", "的地的", "的的",
                                      "地", "得得", "的", "得", "的的"};
        for (size_t k = 0; k < std::size(heads); ++k)
            shape.pairs.push_back({L(heads[k]), L(replacements[k])});
        shapes.push_back(std::move(shape));
    }
    // No cut, few pairs, one of them made only by an earlier one's replacement.
    shapes.push_back({"uncut chain",
                      repeat(L("甲乙"), kBytes),
                      {{L("甲"), L("丙丁戊")}, {L("丁戊乙"), L("甲乙")}, {L("乙甲"), L("乙乙")}},
                      {L("乙乙")}});
    shapes.push_back({"ascii run shortened", repeat("a", kBytes + 1),
                      {{"aaa", "ab"}, {"ab", "ba"}, {"a", "aa"}}, {"ba"}});
    {
        // 22 head words behind the same long beginning, each on every line, and head words that
        // begin one another.
        Shape shape{"heads sharing a beginning", {}, {}, {}};
        const ByteString common = L("古城遗址的东南西北");
        ByteString line;
        for (int k = 0; k < 22; ++k) {
            const ByteString head = common + static_cast<char>('A' + k);
            shape.pairs.push_back({head, L("新") + head});
            line += head + L("，");
        }
        for (size_t k = 2; k <= common.size(); k += 2)
            shape.pairs.push_back({common.substr(0, k), L("旧城")});
        shape.source = repeat(line + "\n", kBytes);
        shape.protect = {common + "C"};
        shapes.push_back(std::move(shape));
    }
    {
        // Chains: each replacement holds, behind its marker, the next pair's head word, and the
        // last head word holds the marker itself.
        Shape shape{"chains", repeat(L("甲乙，甲。") + "x@y@@\n", kBytes), {}, {L("乙，")}};
        shape.pairs = {{L("甲"), L("丙丁戊")},
                       {L("丁戊"), L("己庚辛")},
                       {L("庚辛"), L("壬癸子")},
                       {L("壬@@癸"), L("丑寅")},
                       {L("丑@@寅子"), L("卯辰")},
                       {"@", "@@"},
                       {"x@", "yz"},
                       {L("卯@@辰乙"), L("巳午")}};
        shapes.push_back(std::move(shape));
    }
    shapes.push_back({"marker heads", repeat("a@@b@c@@@d\n", kBytes),
                      {{"@@", "xy"}, {"@", "zz"}, {"a@", "@@"}, {"b@c", "q@"}},
                      {"@d"}});
    for (const Shape& shape : shapes) {
        ExpectSequentialResult(shape.source, shape.pairs, shape.protect, shape.name);
        size_t count = 0;
        RewriteText(shape.source, shape.pairs, &count);
        EXPECT_GT(count, 0u) << shape.name;
    }
}

}  // namespace
}  // namespace verdane
