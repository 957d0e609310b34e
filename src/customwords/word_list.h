// Word lists: text files of the user's pairs, one per line as head word "=" replacement, and
// their import into the dictionary. Pure parsing here; the import adds through
// SynonymDictionary::AddCustomPairs, all pairs of a list in one transaction.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/codepage.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// The pair a word list line gives (its line end already removed), or nothing:
// - the first "=" separates head word and replacement; a line without "=", or starting with
//   it, gives nothing; further "=" belong to the replacement;
// - in each field a "|" that is not the field's first character ends the field;
// - both separators are searched character by character (GB18030), never inside a character;
// - nothing is trimmed; a line whose head word equals its replacement gives nothing;
// - an empty replacement is kept.
std::optional<WordPair> ParseWordListLine(const ByteString& line);

// Splits bytes into lines ending in LF or CR LF; the line ends are removed. A last line
// without a line end counts; nothing after the last line end is not a line.
std::vector<ByteString> SplitLines(const ByteString& bytes);

// The file's text in the local code page. A word list is local-code-page text; one that starts
// with a UTF-8 byte-order mark, or is valid UTF-8 with non-ASCII bytes in it, is read as UTF-8
// and converted.
ByteString WordListText(const ByteString& file_bytes);

struct ImportResult {
    bool opened = false;  // the file could be read; nothing else is set otherwise
    int added = 0;        // pairs the dictionary took
    int skipped = 0;      // lines that give no pair
    int refused = 0;      // pairs the dictionary refused
};

// Imports the word list at path (local code page): the pairs are added with AddCustomPairs, in
// one transaction; for each pair that went in on_added is called (the page lists it), a refused
// pair is counted. When the file fails otherwise, every pair counts as refused.
ImportResult ImportWordList(const ByteString& path,
                            const std::function<void(const WordPair&)>& on_added = {});

// The same for a word list already read: text in the local code page (see WordListText).
// The result counts as opened.
ImportResult ImportWordListText(const ByteString& text,
                                const std::function<void(const WordPair&)>& on_added = {});

// What to tell the user after AddCustomPair failed, from Database's error records: the
// duplicate message when the dictionary refused a second pair for the head word, otherwise a
// message naming the cause. Local code page.
ByteString AddFailureMessage();

}  // namespace verdane
