// One rewrite run as a mode button starts it: read the source box, prepare the result box,
// load the mode's pairs, rewrite, fill the result box. Written against two text holders so the
// main page's boxes, a terminal or a test can stand behind them.
#pragma once

#include "base/codepage.h"
#include "rewrite/rewrite_engine.h"
#include "segment/lexicon.h"
#include "store/store_error.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// Something whose whole text can be read and set, in the local code page.
class TextHolder {
  public:
    virtual ~TextHolder() = default;
    virtual ByteString GetText() const = 0;
    virtual void SetText(const ByteString& text) = 0;
};

// The run of one mode over source (the main page's "oldedit") into result ("newedit"):
// - Length4: result is emptied first, then source read; an empty source stops there.
// - Length3, Length2: source is read; an empty source stops with result untouched, otherwise
//   result is emptied.
// - Custom: source is read and result set to it; an empty source stops there (result empty).
// Then the mode's pairs are loaded and the rewritten source is written into result. When the
// pairs cannot be read (a missing, locked, damaged or foreign dictionary) the run stops with
// result as prepared and returns false: Database::LastError() says why, and
// ReadFailureMessage (store/store_error.h) words it for the user. True otherwise. The pairs of
// the last run are kept, and used again while the dictionary file provably holds the same rows
// (see DictionaryState).
bool RewriteBetween(ReplacementMode mode, const TextHolder& source, TextHolder& result);

// What a run with protected words did: the text read from source, the text written into
// result, the count and the changes (byte ranges of those two texts); or why it failed.
struct RewriteOutcome {
    ByteString source;
    ByteString result;
    RewriteDetails details;
    StoreError error;
};

// The same run, which also leaves the source's occurrences of the dictionary's protected words
// as they are (read anew for every run, just before the pairs) and reports what it changed.
// False when the protected words or the pairs cannot be read: outcome.error says why
// (ReadFailureMessage words it), and result is left as prepared. With lexicon, words are kept
// whole (the source cut into words with it).
bool RewriteBetween(ReplacementMode mode, const TextHolder& source, TextHolder& result,
                    RewriteOutcome& outcome, const Lexicon* lexicon = nullptr);

}  // namespace verdane
