// Word lists: text files of the user's pairs, one per line as head word "=" replacement or in
// one of the other formats of word_list_format.h, and their import into the dictionary.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "customwords/word_list_format.h"
#include "store/store_error.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// The rules that every word list format applies to its lines and words, kept here once:
// - a byte-order mark (U+FEFF) at the start of any line is dropped: lists joined end to end
//   carry the marks of all but the first in the middle;
// - blanks (spaces, tabs, a stray CR or LF) around a word are dropped;
// - a word that is then empty, or that still holds a line break, is refused.
// line without its leading byte-order mark (text in the local code page).
std::string_view WithoutByteOrderMark(std::string_view line);
// Drops the blanks around word; false when the word is then refused.
bool TidyWord(ByteString& word);

// What a line of a "=" list (its line end already removed) gives:
// - the first "=" separates head word and replacement; a line without "=" gives nothing
//   (Skipped); further "=" belong to the replacement;
// - in each field (without its blanks) a "|" that is not the field's first character ends the
//   field;
// - both separators are searched character by character (GB18030), never inside a character;
// - both words are tidied (TidyWord): an empty word, also an empty replacement, or a word
//   holding a line break makes the line Refused;
// - a line whose head word equals its replacement gives nothing (Skipped).
struct WordListLine {
    enum Kind { Pair, Skipped, Refused } kind = Skipped;
    WordPair pair;  // when Pair
};
WordListLine ReadWordListLine(const ByteString& line);
// The pair of ReadWordListLine, when it gives one.
std::optional<WordPair> ParseWordListLine(const ByteString& line);

// Splits bytes into lines ending in LF or CR LF; the line ends are removed. A last line
// without a line end counts; nothing after the last line end is not a line.
std::vector<ByteString> SplitLines(const ByteString& bytes);

// The words of a list of protected words (its text in the local code page): one word a line,
// under the line and word rules above; lines without a word give none.
std::vector<ByteString> WordsOfLines(const ByteString& text);

// How a word list file is read:
// - a file that starts with the UTF-8 byte-order mark is UTF-8 (the mark is dropped);
// - a file that is valid UTF-8 is UTF-8 (a file of ASCII alone reads the same either way);
// - otherwise the bytes are read as UTF-8 once more, counting the well-formed multi-byte
//   characters and the bytes that are not: more characters than bad bytes make it a UTF-8 file
//   with errors; anything else is GB18030 (which holds GBK);
// - the file is refused when it holds a zero byte, or when it is not well-formed in the
//   encoding so chosen. The message names the file (name, local code page), the line and byte
//   of the first fault and the byte's value, and says that nothing was imported.
// On success text receives the file's text in the local code page.
std::optional<ByteString> DecodeWordList(std::string_view file_bytes, const ByteString& name,
                                         ByteString& text);

// Reads the word list at path (as the file system spells it) and decodes it as above; name is
// how messages call it. Returns the message (local code page) when the file cannot be read (it
// names the cause), is larger than kMaxInputBytes, or is refused.
std::optional<ByteString> ReadWordList(const std::string& path, const ByteString& name,
                                       ByteString& text);

// One decoded word list for ImportWordLists.
struct WordListSource {
    ByteString name;  // how messages call it (local code page)
    ByteString text;  // its text in the local code page
};

// What one list gave.
struct ImportCounts {
    int added = 0;    // pairs the dictionary took
    int skipped = 0;  // lines that give no pair
    int refused = 0;  // pairs refused because their head word already has a pair
    int invalid = 0;  // lines refused: a word is empty or holds a line break, or a CSV or TSV
                      // line is not two columns
};

struct ImportResult {
    // True when every pair went into the dictionary or was refused as a duplicate, and the
    // import was committed. False when the lists could not be read or a write failed: then
    // nothing of this import is in the dictionary, message says why, and the counts and
    // added_pairs are empty.
    bool ok = false;
    ByteString message;  // when not ok: the cause for the user, in Chinese (local code page)

    ImportCounts total;                   // over all lists
    std::vector<ImportCounts> lists;      // for each list, in order
    std::vector<WordListFormat> formats;  // for each list, in order: as it was read
    WordPairs added_pairs;            // the pairs the dictionary took, in list and line order
};

// Called now and then during an import, on the thread that runs it, with the lines done so far
// and all lines of the import (also once at the start with 0 and once at the end with all).
using ImportProgress = std::function<void(size_t lines_done, size_t lines_total)>;

// One list's line in an import's summary, e.g. "词表.txt（格式：同义词组）：已添加 6 对，跳过 1 行，
// 词库已有本词 0 对，拒绝 0 行" (local code page, no line end): the counts of ImportCounts.
ByteString ImportSummaryLine(const ByteString& name, WordListFormat format,
                             const ImportCounts& counts);

// Imports the pairs of lists into the dictionary file (as the file system spells it; the caller
// takes it from SynonymDictionary::DictionaryFile()), as one transaction on a connection of its
// own:
// - each list's format is detected (DetectWordListFormat) and its lines are read in it
//   (WordListReader);
// - each pair a line gives is inserted as a user's pair (bzdy = 1); a pair the dictionary
//   refuses because its head word already has a pair is counted as refused, a refused line
//   as invalid, and the import goes on;
// - any other failure (the file locked by another program past the busy timeout, read-only,
//   disk full, disk error, damaged or not a dictionary) stops the import, rolls it back and
//   reports the cause in message.
// It touches neither Database nor its error records, so it may run on a worker thread while the
// UI thread runs other dictionary statements (they wait for the import's lock, and it for
// theirs, up to the busy timeout). The caller keeps a page's list to itself: append
// added_pairs to it after the import has returned ok.
ImportResult ImportWordLists(const std::string& dictionary_file,
                             const std::vector<WordListSource>& lists,
                             const ImportProgress& progress = {});

// The custom word page's import of one file: ReadWordList(path) (path in the local code page,
// as the file dialog gives it, which also names it in messages), then ImportWordLists. A list
// that cannot be read or is refused gives ok = false and its message; nothing is stored then.
ImportResult ImportWordList(const ByteString& path, const std::string& dictionary_file,
                            const ImportProgress& progress = {});

// AddFailureMessage (store/store_error.h) for the last statement of Database, after
// SynonymDictionary::AddCustomPair returned false. UI thread.
ByteString AddFailureMessage();

}  // namespace verdane
