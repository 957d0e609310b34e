#include "segment/segmenter.h"

#include <gtest/gtest.h>

#include <cstring>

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
    // A child index that points back at its parent would make walks loop or leave the arrays.
    std::string loop = bytes;
    const size_t nodes_offset = 32;  // after the header: code[], then first[]
    const size_t nodes = (bytes.size() - nodes_offset) / 16;
    std::memset(loop.data() + nodes_offset + 4 * nodes, 0, 4);
    damaged.push_back(loop);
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
