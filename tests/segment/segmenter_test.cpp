#include "segment/segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <string>
#include <vector>

#include "base/codepage.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The words of utf8 as segmented with lexicon, joined by '/', in UTF-8.
std::string Cut(const Lexicon& lexicon, const std::string& utf8) {
    const ByteString text = Utf8ToLocal(utf8);
    std::string out;
    for (std::string_view word : SplitWords(SegmentWords(lexicon, text), text)) {
        if (!out.empty()) out += '/';
        out += LocalToUtf8(ByteString(word));
    }
    return out;
}

Lexicon Small() {
    std::vector<std::pair<ByteString, uint64_t>> counts;
    for (const auto& [word, count] : std::vector<std::pair<std::string, uint64_t>>{
             {"应用", 2000}, {"程序", 3000}, {"应用程序", 500}, {"用", 8000}, {"于", 9000},
             {"用于", 1200}, {"通常", 1500}, {"常用", 900}, {"确保", 800}, {"保守", 600},
             {"守护", 300}, {"进程", 700}, {"护", 50}, {"的", 50000}, {"c++", 5}}) {
        counts.emplace_back(Utf8ToLocal(word), count);
    }
    return Lexicon::FromCounts(counts);
}

TEST(SegmenterTest, CutsAlongTheMostProbablePath) {
    const Lexicon lexicon = Small();
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"", ""},
        {"应用程序", "应用程序"},
        {"通常用于", "通常/用于"},
        {"确保守护进程", "确保/守护/进程"},
        // Characters the lexicon does not know are words of their own.
        {"甲乙的丙", "甲/乙/的/丙"},
        // A run of ASCII letters and digits is one word; a lexicon word with other signs stays.
        {"用Verdane2于", "用/Verdane2/于"},
        {"c++的x1", "c++/的/x1"},
        {"a b", "a/ /b"},
        {"程序，进程。", "程序/，/进程/。"},
    };
    for (const Case& c : cases) EXPECT_EQ(Cut(lexicon, c.text), c.words) << c.text;
}

TEST(SegmenterTest, WithoutALexiconEveryCharacterIsAWord) {
    EXPECT_EQ(Cut(Lexicon(), "确保ab"), "确/保/ab");
    EXPECT_EQ(Cut(Lexicon::FromCounts({}), "确保"), "确/保");
}

TEST(SegmenterTest, BoundariesLieOnCharacterStartsAndCoverTheText) {
    const Lexicon lexicon = Small();
    // Ill-formed bytes, four-byte characters and plain ASCII mixed.
    const ByteString text = Utf8ToLocal("程序😀应用") + "\x81\xff" + "ab" + Utf8ToLocal("𠀀进程");
    const WordBoundaries b = SegmentWords(lexicon, text);
    ASSERT_TRUE(b.At(0));
    ASSERT_TRUE(b.At(text.size()));
    std::string joined;
    for (std::string_view word : SplitWords(b, text)) joined += word;
    EXPECT_EQ(joined, text);
    for (size_t place = 0; place < text.size();) {
        const size_t length = LocalCharLength(text, place);
        for (size_t inside = place + 1; inside < place + length; ++inside)
            EXPECT_FALSE(b.At(inside)) << inside;
        place += length;
    }
}

TEST(SegmenterTest, LongTextsWithoutARestingPlaceAreCutInStretches) {
    // "的的" is a word, so a run of 的 never has a place that no word spans: the text is still
    // cut completely, in bounded stretches.
    std::vector<std::pair<ByteString, uint64_t>> counts = {{Utf8ToLocal("的的"), 10},
                                                           {Utf8ToLocal("的"), 100}};
    const Lexicon lexicon = Lexicon::FromCounts(counts);
    ByteString text;
    for (int k = 0; k < 200000; ++k) text += Utf8ToLocal("的");
    const WordBoundaries b = SegmentWords(lexicon, text);
    size_t bytes = 0;
    for (std::string_view word : SplitWords(b, text)) {
        ASSERT_TRUE(word.size() == 2 || word.size() == 4);
        bytes += word.size();
    }
    EXPECT_EQ(bytes, text.size());
}

// Random lexicons over a few characters of one, two and four bytes (so that children of many
// nodes compete for the same slots), and random texts over the same characters and some the
// lexicon lacks, short ones and some long enough to be read in several windows: the cut is the
// one a plain search over every word at every character gives.
TEST(SegmenterTest, AgreesWithAPlainSearchOfTheWordGraph) {
    const std::vector<ByteString> pool = [] {
        std::vector<ByteString> chars;
        for (const char* c : {"的", "是", "应", "用", "程", "序", "😀", "𠀀", "+", "-", "#"})
            chars.push_back(Utf8ToLocal(c));
        return chars;
    }();
    const std::vector<ByteString> strangers = {Utf8ToLocal("甲"), Utf8ToLocal("𠀁"), " "};
    uint64_t seed = 12345;
    const auto next = [&](uint64_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % below;
    };
    for (int round = 0; round < 40; ++round) {
        std::map<ByteString, uint64_t> words;
        for (int w = 0, n = 1 + static_cast<int>(next(60)); w < n; ++w) {
            ByteString word;
            for (uint64_t k = 0, length = 1 + next(4); k < length; ++k) word += pool[next(pool.size())];
            words[word] += 1 + next(1000);
        }
        const Lexicon lexicon = Lexicon::FromCounts({words.begin(), words.end()});
        Lexicon back;
        ASSERT_TRUE(Lexicon::Deserialize(lexicon.Serialize(), back));
        uint64_t total = 0;
        for (const auto& [word, count] : words) total += count;
        const double log_total = std::log(static_cast<double>(total));
        for (int t = 0; t < 20; ++t) {
            ByteString text;
            std::vector<size_t> starts;
            for (uint64_t k = 0, length = t == 0 ? 8000 : next(40); k < length; ++k) {
                starts.push_back(text.size());
                text += next(8) == 0 ? strangers[next(strangers.size())] : pool[next(pool.size())];
            }
            // Forward over the character starts, each word's end relaxed in turn.
            std::vector<double> best(text.size() + 1, INFINITY);
            std::vector<size_t> from(text.size() + 1, 0);
            best[0] = 0;
            for (size_t i = 0; i < starts.size(); ++i) {
                const size_t at = starts[i];
                const size_t one = (i + 1 < starts.size() ? starts[i + 1] : text.size());
                bool single = false;
                // Words have at most four characters.
                for (size_t j = i + 1; j <= std::min(starts.size(), i + 4); ++j) {
                    const size_t end = j < starts.size() ? starts[j] : text.size();
                    const auto found = words.find(text.substr(at, end - at));
                    if (found == words.end()) continue;
                    single |= end == one;
                    const double cost =
                        best[at] + static_cast<float>(log_total - std::log(double(found->second)));
                    if (cost < best[end]) best[end] = cost, from[end] = at;
                }
                if (!single && best[at] + log_total < best[one])
                    best[one] = best[at] + log_total, from[one] = at;
            }
            std::vector<bool> expected(text.size() + 1, false);
            expected[0] = true;
            for (size_t place = text.size(); place > 0; place = from[place]) expected[place] = true;
            for (const Lexicon* l : std::vector<const Lexicon*>{&lexicon, &back}) {
                const WordBoundaries got = SegmentWords(*l, text);
                for (size_t place = 0; place <= text.size(); ++place)
                    ASSERT_EQ(got.At(place), expected[place])
                        << "round " << round << " text " << LocalToUtf8(text) << " place " << place;
            }
        }
    }
}

TEST(LexiconTest, FileFormRoundTripsAndDamageIsRefused) {
    const Lexicon lexicon = Small();
    const std::string bytes = lexicon.Serialize();
    Lexicon back;
    ASSERT_TRUE(Lexicon::Deserialize(bytes, back));
    EXPECT_EQ(back.words(), lexicon.words());
    EXPECT_EQ(Cut(back, "确保守护进程"), "确保/守护/进程");

    std::vector<std::string> damaged = {
        "",
        bytes.substr(0, bytes.size() - 1),
        bytes + "x",
        "XXXXXXXX" + bytes.substr(8),
    };
    // After the header (magic, slots, characters, words, unknown cost): the characters' codes,
    // then the slots (base, check, cost), the root's first.
    uint64_t chars = 0;
    std::memcpy(&chars, bytes.data() + 16, sizeof chars);
    const size_t root = 40 + 4 * chars;
    // A base that puts a node's children past the end would make walks leave the arrays.
    std::string far = bytes;
    std::memset(far.data() + root, 0x7f, 4);
    damaged.push_back(far);
    // The root named as a child (of itself), and a child that names a parent past the slots.
    std::string rooted = bytes;
    std::memset(rooted.data() + root + 4, 0, 4);
    damaged.push_back(rooted);
    std::string orphan = bytes;
    std::memset(orphan.data() + root + 12 + 4, 0x7f, 4);  // slot 1: the root's first child
    damaged.push_back(orphan);
    // Two characters with the same code.
    std::string twice = bytes;
    std::memcpy(twice.data() + 44, twice.data() + 40, 4);
    damaged.push_back(twice);
    for (const std::string& d : damaged) {
        Lexicon out;
        EXPECT_FALSE(Lexicon::Deserialize(d, out)) << d.size();
    }
}

TEST(LexiconTest, LoadNamesAMissingOrDamagedFile) {
    TempDir dir;
    Lexicon out;
    std::string error;
    EXPECT_FALSE(Lexicon::Load(dir.File("none.dat"), out, &error));
    EXPECT_NE(error.find("无法读取"), std::string::npos);
    WriteFile(dir.File("bad.dat"), "VDLEX001 but nothing else");
    EXPECT_FALSE(Lexicon::Load(dir.File("bad.dat"), out, &error));
    EXPECT_NE(error.find("已损坏"), std::string::npos);
}

// The shipped lexicon cuts the places the rewrite must keep whole.
TEST(ShippedLexiconTest, CutsCommonProse) {
    Lexicon lexicon;
    std::string error;
    ASSERT_TRUE(Lexicon::Load(std::string(VERDANE_DIST_DIR) + "/lexicon.dat", lexicon, &error))
        << error;
    EXPECT_GT(lexicon.words(), 300000u);
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"确保守护进程正常运行", "确保/守护/进程/正常/运行"},
        {"通常用于系统", "通常/用于/系统"},
        {"这个应用程序很有意义", "这个/应用程序/很/有/意义"},
        {"进入睡眠状态", "进入/睡眠/状态"},
    };
    for (const Case& c : cases) EXPECT_EQ(Cut(lexicon, c.text), c.words) << c.text;
}

}  // namespace
}  // namespace verdane
