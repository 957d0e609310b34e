// The formats of word lists: which one a list is written in, and the pairs each of its lines
// gives. The line and word rules that every format shares (byte-order marks, blanks, empty words,
// line breaks) are word_list.h's; this module only splits lines into words.
#pragma once

#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// What a line looks like in each format (text in the local code page):
// - Equals: "本词=近义词", read by ReadWordListLine (word_list.h) exactly;
// - Arrow: "本词→近义词" or "本词->近义词": the first arrow of either kind separates the words,
//   further arrows belong to the replacement;
// - Tsv: two columns separated by a tab, taken as they are (no quoting);
// - Csv: two columns separated by commas, with RFC 4180 quoting: a field that starts with '"'
//   (after blanks) runs to the next lone '"' and may hold commas and doubled quotes ("") for a
//   quote. A record is one line: an unclosed quote, text after a closing quote, or a '"' inside
//   an unquoted field makes the line refused;
// - Groups: words that mean the same, separated by runs of spaces, tabs, ideographic spaces
//   (U+3000), commas (ASCII or full width) or 、. A word that comes twice counts once. A group of
//   words w1 … wn (n >= 2) gives the pairs w1→w2, w2→w3, …, wn→w1: every word of the group is
//   replaced by the next, the last by the first, and no word by itself. Its line is skipped
//   when it holds fewer than two different words.
// For Tsv and Csv, columns after the second are allowed only when empty (a spreadsheet's empty
// trailing cells); a line with one column is skipped, with more filled columns refused. The
// first line of a Tsv or Csv list that is not blank is a header, and skipped, when its first
// column is one of 本词 词 词语 原词 head word from and its second one of 近义词 同义词 替换 替换词
// replacement synonym to (ASCII letters in any case).
// In every format the words are tidied by TidyWord: an empty word or one holding a line break
// makes the line refused, and a pair of equal words is skipped.
enum class WordListFormat { Equals, Arrow, Tsv, Csv, Groups };

// How summaries name the format, e.g. "同义词组" (local code page).
ByteString WordListFormatName(WordListFormat format);

// The format of a list, from its lines: each format counts the lines that have its shape (a
// "=", an arrow, a tab and two columns, a comma and two columns, two words of a group and no
// straight quote '"', which belongs to CSV), and the
// format with the most lines wins; a tie goes to the earlier of Equals, Arrow, Tsv, Csv, Groups,
// and a list in which no line has any of these shapes is an Equals list. So a "=" list is read
// as "=" also when its lines hold commas or spaces as well.
WordListFormat DetectWordListFormat(const std::vector<ByteString>& lines);

// What one line of a list gives.
struct WordListRow {
    enum Kind { Pairs, Skipped, Refused } kind = Skipped;
    WordPairs pairs;  // when Pairs: one, or for a group one for each of its words
};

// Reads a list's lines, in order, each once, in the list's format.
class WordListReader {
  public:
    explicit WordListReader(WordListFormat format) : format_(format) {}
    WordListFormat format() const { return format_; }
    WordListRow Next(const ByteString& line);

  private:
    WordListFormat format_;
    bool started_ = false;  // a line that is not blank has been read (a header stands there)
};

}  // namespace verdane
