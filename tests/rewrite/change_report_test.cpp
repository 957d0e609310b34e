/*
 * Checks the JSON change report. Report rewrites the source with the word pairs through
 * RewriteText and passes the result and recorded changes to ChangeReportJson. The expected reports
 * give ranges in characters and a rate rounded to four places. ReportBuiltWhole builds the same
 * report with nlohmann::ordered_json, so WriteChangeReport's piecewise output can be compared byte
 * for byte. SummaryLine is checked on three sets of figures.
 */
#include "rewrite/change_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace verdane {
namespace {

// Converts UTF-8 literals into the local byte encoding that RewriteText and the report functions
// take.
ByteString L(const char* utf8) { return Utf8ToLocal(utf8); }

// The report of a rewrite by the fast engine; the sequential one gives the same changes (the
// differential test shows it).
std::string Report(const std::vector<std::pair<const char*, const char*>>& utf8_pairs,
                   const ByteString& source, ProtectedWords protect = {}) {
    WordPairs pairs;
    for (const auto& [head, replacement] : utf8_pairs) pairs.push_back({L(head), L(replacement)});
    RewriteDetails details;
    const ByteString result = RewriteText(source, pairs, protect, &details);
    return ChangeReportJson(source, result, details.changes);
}

TEST(ChangeReportTest, RangesInCharactersAndTheFigures) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> pairs;
        ByteString source;
        const char* expected;
    } cases[] = {
        {"nothing changed",
         {{"美丽", "漂亮"}},
         L("城市"),
         R"({"changes":[],"count":0,"rate":0.0})"},
        {"empty result", {}, "", R"({"changes":[],"count":0,"rate":0.0})"},
        {"two-byte characters count one each",
         {{"美丽", "漂亮的"}},
         L("很美丽"),
         R"({"changes":[{"source":[1,3],"result":[1,4],"from":"美丽","to":"漂亮的"}],"count":1,"rate":0.75})"},
        {"four-byte characters count one each",
         {{"\xF0\xA0\x80\x80", "好的"}},
         L("a\xF0\xA0\x80\x80\xF0\xA0\x80\x81z"),
         R"({"changes":[{"source":[1,2],"result":[1,3],"from":"𠀀","to":"好的"}],"count":1,"rate":0.4})"},
        {"changes one character apart stay two; adjacent ones are one",
         {{"美丽", "漂亮"}, {"城市", "都市"}, {"古老", "悠久"}},
         L("美丽,城市古老"),
         R"({"changes":[{"source":[0,2],"result":[0,2],"from":"美丽","to":"漂亮"},)"
         R"({"source":[3,7],"result":[3,7],"from":"城市古老","to":"都市悠久"}],"count":2,"rate":0.8571})"},
        {"a byte that starts no character counts as one",
         {{"美丽", "好看"}},
         "\x80" + L("美丽"),
         R"({"changes":[{"source":[1,3],"result":[1,3],"from":"美丽","to":"好看"}],"count":1,"rate":0.6667})"},
        {"JSON escaping of quotes, backslashes, line ends and control characters",
         {{"甲", "\"乙\"\\\n\x01"}},
         L("甲"),
         R"({"changes":[{"source":[0,1],"result":[0,6],"from":"甲","to":"\"乙\"\\\n\u0001"}],"count":1,"rate":1.0})"},
    };
    // In these cases the rate is changed result characters over all result characters. In the
    // two-byte case, 3 of the result's 4 characters changed, giving 0.75. In the adjacent case,
    // changes of 2 and 4 characters in 7 give 6/7 ≈ 0.8571.
    for (const auto& c : cases) EXPECT_EQ(Report(c.pairs, c.source), c.expected) << c.name;
}

TEST(ChangeReportTest, ProtectedWordsAreNoChange) {
    EXPECT_EQ(
        Report({{"城市", "都市"}}, L("古城市与城市"), {L("古城市")}),
        R"({"changes":[{"source":[4,6],"result":[4,6],"from":"城市","to":"都市"}],"count":1,"rate":0.3333})");
}

// The report built whole by the JSON library, as it once was: the report written in pieces must
// give the same bytes.
std::string ReportBuiltWhole(std::string_view source, std::string_view result,
                             const ChangeList& changes) {
    using Json = nlohmann::ordered_json;
    // ToCharacters gives one character range per change, in the same order, so i walks both lists
    // in step.
    const std::vector<CharacterChange> in_characters = ToCharacters(source, result, changes);
    Json list = Json::array();
    size_t i = 0;
    for (const TextChange& b : changes) {
        const CharacterChange& c = in_characters[i++];
        Json entry = Json::object();
        entry["source"] = {c.source_begin, c.source_end};
        entry["result"] = {c.result_begin, c.result_end};
        // from and to are cut from source and result by byte offsets and only then converted to
        // UTF-8.
        entry["from"] =
            LocalToUtf8(ByteString(source.substr(b.source_begin, b.source_end - b.source_begin)));
        entry["to"] =
            LocalToUtf8(ByteString(result.substr(b.result_begin, b.result_end - b.result_begin)));
        list.push_back(std::move(entry));
    }
    const ChangeFigures figures = FiguresOf(result, changes);
    Json report = Json::object();
    report["changes"] = std::move(list);
    report["count"] = figures.count;
    // Rounds the rate to four decimal places: 6/7 gives 0.8571.
    report["rate"] = std::round(figures.rate * 10000) / 10000;
    // Compact output with no indentation and no ASCII escaping. Invalid UTF-8 is replaced instead
    // of throwing, and the piecewise writer must match that on the bytes here that start no
    // character.
    return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(ChangeReportTest, ALongReportInPiecesIsTheOneBuiltWhole) {
    // Every kind of byte a passage can hold: quotes, backslashes, control characters, DEL,
    // four-byte characters and bytes that start no character, in changes of every length.
    WordPairs pairs = {{L("美丽"), L("漂亮\b\f\r")},
                       {L("城市"), L("\"都市\"\\\t")},
                       {"\x80", L("好\x01\x1f\x7f")},
                       {L("\xF0\xA0\x80\x80"), L("古老的\n城市遗址")},
                       {L("河"), "\xFF\xFF"}};
    const ByteString piece =
        L("美丽的城市\r\n") + "\x80" + L("\xF0\xA0\x80\x80河边\x08，城市美丽\f") + "\xFF";
    ByteString source;
    // 3000 copies, each followed by its number, make the report long enough to be written in
    // several pieces.
    for (int i = 0; i < 3000; ++i) source += piece + std::to_string(i);
    RewriteDetails details;
    const ByteString result = RewriteText(source, pairs, {}, &details);
    ASSERT_GT(details.changes.size(), 10000u);

    std::string report;
    size_t pieces = 0;
    EXPECT_TRUE(WriteChangeReport(source, result, details.changes, [&](std::string_view part) {
        report += part;
        ++pieces;
        return true;
    }));
    // More than two pieces shows the report really was split.
    EXPECT_GT(pieces, 2u);
    const std::string whole = ReportBuiltWhole(source, result, details.changes);
    EXPECT_TRUE(report == whole) << report.substr(0, 400) << "\n" << whole.substr(0, 400);
    EXPECT_TRUE(ChangeReportJson(source, result, details.changes) == whole);

    // A taker that can take no more stops the writing.
    pieces = 0;
    EXPECT_FALSE(WriteChangeReport(source, result, details.changes, [&](std::string_view) {
        ++pieces;
        return false;
    }));
    // The writer stops at the first refused piece and returns false.
    EXPECT_EQ(pieces, 1u);
}

TEST(ChangeReportTest, SummaryLine) {
    // The percentage follows from the second and third figures: 1 of 8 is 12.5%, 2 of 3 rounds to
    // 66.7%, and 0 of 0 gives 0.0%.
    EXPECT_EQ(SummaryLine(FiguresOf(0, 0, 0)), "替换 0 处，改写率 0.0%");
    EXPECT_EQ(SummaryLine(FiguresOf(3, 1, 8)), "替换 3 处，改写率 12.5%");
    EXPECT_EQ(SummaryLine(FiguresOf(2, 2, 3)), "替换 2 处，改写率 66.7%");
}

}  // namespace
}  // namespace verdane
