// Many articles in one run: every .txt file of a folder tree spread over worker threads, or a
// stream of JSON Lines. The dictionary's pairs are loaded once and shared, read-only, by all
// workers.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/cli_common.h"
#include "rewrite/pair_index.h"
#include "segment/lexicon.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// Rewrites texts with one set of pairs; safe to use from many threads at once.
class Rewriter {
  public:
    // The source's occurrences of protect are left as they are; with lexicon (kept by the
    // caller) words are kept whole, each source cut into words with it.
    explicit Rewriter(PairTable pairs, ProtectedWords protect = {},
                      const Lexicon* lexicon = nullptr)
        : index_(std::move(pairs)), protect_(std::move(protect)), lexicon_(lexicon) {}

    // The rewritten source; *replacements receives the number of head words replaced.
    ByteString Rewrite(const ByteString& source, size_t* replacements) const;
    // The same, with the number of head words replaced and the changes (as the change report
    // counts them) in details.
    ByteString Rewrite(const ByteString& source, RewriteDetails* details) const;

  private:
    PairIndex index_;  // read-only once built: the workers share it
    ProtectedWords protect_;
    const Lexicon* lexicon_;
};

// What `rewrite` was asked for, as far as the batch forms are concerned.
struct BatchSettings {
    std::string input;                  // the input argument ("-" for standard input)
    std::optional<std::string> output;  // -o
    std::optional<std::string> jobs;    // -j, as given
    bool jsonl = false;
    bool skip_existing = false;
    bool utf8 = true;  // the text encoding of the articles
    bool messages_gb18030 = false;
    bool progress_on_terminal = false;  // standard error is a terminal: a progress bar

    // Set by PrepareBatch.
    enum Kind { None, Folder, JsonLines } kind = None;
    unsigned threads = 1;
};

// Decides the form: JSON Lines (--jsonl), a folder (the input is a folder) or None (a single
// text, which the caller rewrites itself). Refuses options that do not fit the form (status 2).
std::optional<Failure> PrepareBatch(BatchSettings& settings);

// Runs a Folder or JsonLines batch and returns the exit status. Messages go to err.
int RunBatch(const BatchSettings& settings, const Rewriter& rewriter, std::istream& in,
             std::ostream& out, std::ostream& err);

}  // namespace verdane
