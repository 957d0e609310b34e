// Both fast engines (the streamed one behind RewriteText and PairIndex) against the sequential
// reference, byte for byte, on random pair sequences and
// texts drawn from small alphabets, so that overlaps, chains of pairs, marker effects and
// refusals at character starts are frequent.
#include <gtest/gtest.h>

#include <random>

#include "rewrite/chunked_rewriter.h"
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

    // A piece of text that is there: of the source or of an earlier replacement; up to 12 bytes,
    // longer than the streamed engine's keys.
    ByteString Slice(const ByteString& from) {
        if (from.empty()) return Text(2);
        const size_t begin = Below(from.size());
        return from.substr(begin, 1 + Below(std::min<size_t>(from.size() - begin, 12)));
    }

  private:
    std::mt19937 random_;
    const Alphabet& alphabet_;
};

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
            size_t fast_count = 0, sequential_count = 0;
            const ByteString expected = RewriteTextSequential(source, pairs, &sequential_count);
            ASSERT_EQ(RewriteText(source, pairs, &fast_count), expected)
                << alphabet.name << " seed " << seed;
            ASSERT_EQ(fast_count, sequential_count) << alphabet.name << " seed " << seed;
            const PairIndex index(pairs);
            ASSERT_EQ(index.Rewrite(source, &fast_count), expected)
                << alphabet.name << " seed " << seed;
            ASSERT_EQ(fast_count, sequential_count) << alphabet.name << " seed " << seed;
            // Chunks of one byte and more, so that matches reach across them.
            const size_t chunk_bytes = 1 + seed % 7;
            ASSERT_EQ(RewriteChunked(source, pairs, {}, &fast_count, chunk_bytes), expected)
                << alphabet.name << " seed " << seed << ", chunks of " << chunk_bytes;
            ASSERT_EQ(fast_count, sequential_count) << alphabet.name << " seed " << seed;

            // The changes, and words of the source kept from every pair.
            ProtectedWords protect;
            for (size_t i = 0, n = g.Below(3); i < n; ++i) protect.push_back(g.Slice(source));
            RewriteDetails fast, sequential;
            const ByteString guarded = RewriteTextSequential(source, pairs, protect, &sequential);
            ASSERT_EQ(RewriteText(source, pairs, protect, &fast), guarded)
                << alphabet.name << " seed " << seed;
            ASSERT_EQ(fast.replacements, sequential.replacements)
                << alphabet.name << " seed " << seed;
            ASSERT_EQ(fast.changes, sequential.changes) << alphabet.name << " seed " << seed;
            ASSERT_EQ(RewriteChunked(source, pairs, protect, &fast_count, chunk_bytes), guarded)
                << alphabet.name << " seed " << seed << ", chunks of " << chunk_bytes;
            ASSERT_EQ(fast_count, sequential.replacements) << alphabet.name << " seed " << seed;
            if (protect.empty()) {
                ASSERT_EQ(guarded, expected);
            }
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

// A long text where most pairs make it longer, in chunks of the usual size: chunks outgrow their
// room again and again (and the pieces they leave are moved out of the way), matches reach from
// chunk to chunk; the result and count are the sequential engine's, with words protected too.
TEST(DifferentialTest, LongTextWhoseChunksGrow) {
    Generator g(7, kAlphabets[0]);
    ByteString source;
    while (source.size() < 300 * 1024) source += g.Text(30) + "\n";
    WordPairs pairs;
    for (size_t i = 0; i < 40; ++i) {
        const size_t begin = g.Below(source.size() - 8);
        ByteString head = source.substr(begin, 2 + g.Below(5));
        pairs.push_back({std::move(head), g.Text(3) + "\xD6\xD0\xCE\xC4" + g.Text(2)});
    }
    const ProtectedWords protect = {source.substr(1000, 3)};
    for (const ProtectedWords& words : {ProtectedWords{}, protect}) {
        RewriteDetails sequential;
        const ByteString expected = RewriteTextSequential(source, pairs, words, &sequential);
        size_t count = 0;
        ASSERT_EQ(RewriteChunked(source, pairs, words, &count), expected);
        EXPECT_EQ(count, sequential.replacements);
        EXPECT_GT(expected.size(), source.size() + source.size() / 4);
    }
}

}  // namespace
}  // namespace verdane
