// The synonym dictionary: table jinyici (benci head word, jinyici replacement, bzdy custom flag)
// in dzall.db beside the program. No cache: every operation reads or writes the file anew,
// through Database, on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "base/large_memory.h"

namespace verdane {

// A head word and its replacement, in the local code page.
struct WordPair {
    ByteString head;
    ByteString replacement;

    bool operator==(const WordPair&) const = default;
};

// Many pairs are held at once: a dictionary has hundreds of thousands.
using WordPairs = LargeVector<WordPair>;

class PairTable;

// Which pairs LoadPairs returns.
enum class ReplacementMode {
    Custom,   // the user's own pairs (bzdy = 1), any length
    Length2,  // head word and replacement of at least two characters each
    Length3,  // head word of at least three characters
    Length4,  // head word of at least four characters
};

// The dictionary file as one load saw it: which file (path, device, inode), its size and
// modification time, and the change counter SQLite keeps in the file's header. SQLite raises
// the counter with every transaction that changes a file kept with a rollback journal, so two
// equal states hold the same rows. A file kept with a write-ahead log has no such counter and
// no state.
struct DictionaryState {
    ByteString path;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    uint32_t change_counter = 0;

    bool operator==(const DictionaryState&) const = default;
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

    // LoadPairs for a caller that keeps the pairs of an earlier load: when the file is still in
    // state *known, nothing is read and Unchanged is answered (pairs untouched). Otherwise
    // pairs are loaded as LoadPairs does (Loaded, or Failed with pairs empty and
    // Database::LastError() telling why), and state
    // receives the file's state when one can be had (none for a write-ahead-log file).
    // Checking and reading happen in one read transaction, so no change can slip between them.
    enum class LoadOutcome { Unchanged, Loaded, Failed };
    static LoadOutcome LoadPairsUnlessUnchanged(ReplacementMode mode,
                                                const std::optional<DictionaryState>& known,
                                                WordPairs& pairs,
                                                std::optional<DictionaryState>& state);

    // The same into a compact table, for a caller that indexes many pairs.
    static bool LoadPairs(ReplacementMode mode, PairTable& pairs);
    static LoadOutcome LoadPairsUnlessUnchanged(ReplacementMode mode,
                                                const std::optional<DictionaryState>& known,
                                                PairTable& pairs,
                                                std::optional<DictionaryState>& state);

    // Hands the mode's pairs to visit in row order, one at a time and kept nowhere: the head
    // word and the replacement as the file holds them (UTF-8; empty for NULL). False when the
    // pairs could not be read, as LoadPairs.
    using PairVisitor = std::function<void(std::string_view head, std::string_view replacement)>;
    static bool VisitPairs(ReplacementMode mode, const PairVisitor& visit);

    // Whether the dictionary holds pair (shipped or the user's) into *found; false when the
    // query could not run (Database::LastError() says why).
    static bool HasPair(const WordPair& pair, bool* found);

    // The user's pairs whose head word ends with ending (SQL LIKE: "%" and "_" keep their
    // meaning, ASCII letters match regardless of case); all of them for an empty ending.
    // Fills pairs (emptied first) and returns whether the query ran.
    static bool FindCustomPairs(const ByteString& ending, WordPairs& pairs);

    // Inserts a user's pair (bzdy = 1). False when the dictionary refused it (a head word that
    // already has a pair), when a word is empty or holds a line break (IsStorableWord), when
    // the file is damaged, or the file failed; AddFailureMessage(Database::LastError()) tells
    // the user which.
    static bool AddCustomPair(const ByteString& head, const ByteString& replacement);

    // Removes the user's pair of head word head (bzdy = 1); a shipped pair is never removed.
    // False when the file failed (Database::LastError() tells why); otherwise *removed tells
    // whether there was such a pair.
    static bool RemoveCustomPair(const ByteString& head, bool* removed);

    // Puts pair in place of the user's pair of head word old_head, in one statement: nothing
    // changes unless all of it does. False when the dictionary refused it (pair.head already
    // has another pair) or the file failed, as AddCustomPair; otherwise *found tells whether
    // there was a user's pair of old_head to change.
    static bool ChangeCustomPair(const ByteString& old_head, const WordPair& pair, bool* found);
};

}  // namespace verdane
