#include "rewrite/rewrite_run.h"

#include <memory>
#include <mutex>
#include <optional>

#include "rewrite/pair_index.h"
#include "rewrite/rewrite_engine.h"
#include "store/database.h"
#include "store/protected_words.h"

namespace verdane {
namespace {

// The pairs and index of the last run, kept while the dictionary file stays in the state it had
// when they were loaded. A run checks the state inside the same read transaction in which it
// would load, so a change by this process or another one is seen at the next run.
struct KeptPairs {
    ReplacementMode mode{};
    DictionaryState state;
    std::unique_ptr<PairIndex> index;  // which holds the pairs
};

std::mutex g_kept_mutex;
std::unique_ptr<KeptPairs> g_kept;

// The rewritten text, or nothing when the pairs cannot be read. With protect, the source's
// occurrences of those words are kept; details (if given) receives the count and the changes.
std::optional<ByteString> RewriteWithDictionary(ReplacementMode mode, const ByteString& text,
                                                const ProtectedWords* protect = nullptr,
                                                RewriteDetails* details = nullptr,
                                                const WordBoundaries* words = nullptr) {
    std::lock_guard lock(g_kept_mutex);
    std::optional<DictionaryState> known;
    if (g_kept && g_kept->mode == mode) known = g_kept->state;
    PairTable pairs;
    std::optional<DictionaryState> state;
    const auto outcome = SynonymDictionary::LoadPairsUnlessUnchanged(mode, known, pairs, state);
    if (outcome == SynonymDictionary::LoadOutcome::Failed) {
        g_kept.reset();
        return std::nullopt;
    }
    if (outcome == SynonymDictionary::LoadOutcome::Loaded) {
        g_kept.reset();
        if (!state) {
            if (!protect) return RewriteText(text, pairs);
            return RewriteText(text, pairs, *protect, details, words);
        }
        auto kept = std::make_unique<KeptPairs>();
        kept->mode = mode;
        kept->state = *state;
        kept->index = std::make_unique<PairIndex>(std::move(pairs));
        g_kept = std::move(kept);
    }
    if (!protect) return g_kept->index->Rewrite(text);
    return g_kept->index->Rewrite(text, *protect, details, words);
}

// Reads source and prepares result as the mode does; the text read.
ByteString PrepareBoxes(ReplacementMode mode, const TextHolder& source, TextHolder& result) {
    ByteString text;
    switch (mode) {
        case ReplacementMode::Length4:
            result.SetText("");
            text = source.GetText();
            break;
        case ReplacementMode::Length3:
        case ReplacementMode::Length2:
            text = source.GetText();
            if (!text.empty()) result.SetText("");
            break;
        case ReplacementMode::Custom:
            text = source.GetText();
            result.SetText(text);
            break;
    }
    return text;
}

}  // namespace

bool RewriteBetween(ReplacementMode mode, const TextHolder& source, TextHolder& result) {
    const ByteString text = PrepareBoxes(mode, source, result);
    if (text.empty()) return true;
    std::optional<ByteString> rewritten = RewriteWithDictionary(mode, text);
    if (!rewritten) return false;
    result.SetText(*rewritten);
    return true;
}

bool RewriteBetween(ReplacementMode mode, const TextHolder& source, TextHolder& result,
                    RewriteOutcome& outcome, const Lexicon* lexicon) {
    outcome = RewriteOutcome{};
    outcome.source = PrepareBoxes(mode, source, result);
    if (outcome.source.empty()) return true;
    SynonymDictionary::SelectDictionary();
    ProtectedWordStore store(SynonymDictionary::DictionaryFile());
    ProtectedWords protect;
    if (!store.List(protect)) {
        outcome.error = store.error();
        return false;
    }
    std::optional<WordBoundaries> words;
    if (lexicon) words = SegmentWords(*lexicon, outcome.source);
    std::optional<ByteString> rewritten = RewriteWithDictionary(
        mode, outcome.source, &protect, &outcome.details, words ? &*words : nullptr);
    if (!rewritten) {
        outcome.error = Database::LastError();
        return false;
    }
    outcome.result = std::move(*rewritten);
    result.SetText(outcome.result);
    return true;
}

}  // namespace verdane
