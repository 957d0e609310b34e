// What a rewrite changed, as a writer reads it: the changed passages in characters of the
// source and of the result, the figures (how many, and which share of the result), and the
// JSON report of the command line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/rewrite_engine.h"

namespace verdane {

// A TextChange in characters: [result_begin, result_end) of the result came in place of
// [source_begin, source_end) of the source. Characters are counted as the program reads the
// local code page (LocalCharLength): a well-formed GB18030 character is one (one code point),
// and so is every byte that starts no well-formed character.
struct CharacterChange {
    size_t source_begin = 0;
    size_t source_end = 0;
    size_t result_begin = 0;
    size_t result_end = 0;

    bool operator==(const CharacterChange&) const = default;
};

// The number of characters of text, counted as above.
size_t CountCharacters(std::string_view text);

// The changes of a rewrite of source into result (byte ranges in the order of the result, as
// the engines report them) in characters. A byte offset counts the characters that start
// before it. One pass over both texts.
std::vector<CharacterChange> ToCharacters(std::string_view source, std::string_view result,
                                          const ChangeList& changes);

// The figures of a rewrite: the number of changes and the share of the result's characters
// that lie in them (0 for an empty result).
struct ChangeFigures {
    size_t count = 0;
    double rate = 0;
};
ChangeFigures FiguresOf(size_t count, size_t changed_characters, size_t result_characters);
ChangeFigures FiguresOf(const std::vector<CharacterChange>& changes, size_t result_characters);
// The figures of changes (byte ranges of result, in order), as FiguresOf(ToCharacters(...),
// CountCharacters(result)) gives them, without a list of their own.
ChangeFigures FiguresOf(std::string_view result, const ChangeList& changes);

// "替换 N 处，改写率 X%" (UTF-8), the rate in percent with one decimal.
std::string SummaryLine(const ChangeFigures& figures);

// The report of a rewrite (UTF-8 JSON, one line, no line end):
// {"changes":[{"source":[s,e],"result":[s,e],"from":"…","to":"…"},…],"count":N,"rate":R}
// ranges half-open in characters, in the order of the result; from and to the passages' text;
// R the rate rounded to four decimals.
std::string ChangeReportJson(std::string_view source, std::string_view result,
                             const ChangeList& changes);

// The same report handed to put piece by piece, in order, as it is made: what it holds at once
// is a small buffer, not the report, which for a long text with many changes outweighs the
// text. Stops and returns false as soon as put returns false (it could not take a piece).
bool WriteChangeReport(std::string_view source, std::string_view result, const ChangeList& changes,
                       const std::function<bool(std::string_view)>& put);

}  // namespace verdane
