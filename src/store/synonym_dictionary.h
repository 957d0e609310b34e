// The synonym dictionary: table jinyici (benci head word, jinyici replacement, bzdy custom flag)
// in dzall.db beside the program. No cache: every operation reads or writes the file anew,
// through Database, on the UI thread.
#pragma once

#include <string>
#include <vector>

#include "base/codepage.h"

namespace verdane {

// A head word and its replacement, in the local code page.
struct WordPair {
    ByteString head;
    ByteString replacement;

    bool operator==(const WordPair&) const = default;
};

using WordPairs = std::vector<WordPair>;

// Which pairs LoadPairs returns.
enum class ReplacementMode {
    Custom,   // the user's own pairs (bzdy = 1), any length
    Length2,  // head word and replacement of at least two characters each
    Length3,  // head word of at least three characters
    Length4,  // head word of at least four characters
};

class SynonymDictionary {
  public:
    // The folder of the program file, in the local code page, without a trailing separator.
    static ByteString ProgramDirectory();

    // Points Database at the dictionary file: dzall.db in the program folder, or the file set
    // with SetDictionaryFile.
    static void SelectDictionary();

    // Uses file (exactly as the file system spells it) instead of dzall.db in the program
    // folder; an empty name goes back to the default. For the command line's --db and for tests.
    static void SetDictionaryFile(const std::string& file);

    // The file SelectDictionary points Database at, as the file system spells it: what a
    // Connection of its own (an import on a worker thread) opens.
    static std::string DictionaryFile();

    // The mode's statement, run exactly as written.
    static const char* ModeStatement(ReplacementMode mode);

    // The mode's pairs in row order (the order in which they were stored); empty on any failure.
    static WordPairs LoadPairs(ReplacementMode mode);
    // The same into pairs (emptied first), telling a dictionary that cannot be read from one
    // without pairs: false when the pairs could not be read (a missing, locked, damaged or
    // foreign file), and then Database::LastError() says why (ReadFailureMessage words it for
    // the user); true with possibly no pairs otherwise.
    static bool LoadPairs(ReplacementMode mode, WordPairs& pairs);

    // The user's pairs whose head word ends with ending (SQL LIKE: "%" and "_" keep their
    // meaning, ASCII letters match regardless of case); all of them for an empty ending.
    // Fills pairs (emptied first) and returns whether the query ran.
    static bool FindCustomPairs(const ByteString& ending, WordPairs& pairs);

    // Inserts a user's pair (bzdy = 1). False when the dictionary refused it (a head word that
    // already has a pair) or the file failed; AddFailureMessage(Database::LastError()) tells
    // the user which.
    static bool AddCustomPair(const ByteString& head, const ByteString& replacement);
};

}  // namespace verdane
