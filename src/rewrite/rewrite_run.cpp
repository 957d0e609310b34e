#include "rewrite/rewrite_run.h"

#include <memory>
#include <mutex>
#include <optional>

#include "rewrite/pair_index.h"
#include "rewrite/rewrite_engine.h"

namespace verdane {
namespace {

// The pairs and index of the last run, kept while the dictionary file stays in the state it had
// when they were loaded. A run checks the state inside the same read transaction in which it
// would load, so a change by this process or another one is seen at the next run.
struct KeptPairs {
    ReplacementMode mode{};
    DictionaryState state;
    WordPairs pairs;
    std::unique_ptr<PairIndex> index;
};

std::mutex g_kept_mutex;
std::unique_ptr<KeptPairs> g_kept;

// The rewritten text, or nothing when the pairs cannot be read.
std::optional<ByteString> RewriteWithDictionary(ReplacementMode mode, const ByteString& text) {
    std::lock_guard lock(g_kept_mutex);
    std::optional<DictionaryState> known;
    if (g_kept && g_kept->mode == mode) known = g_kept->state;
    WordPairs pairs;
    std::optional<DictionaryState> state;
    const auto outcome = SynonymDictionary::LoadPairsUnlessUnchanged(mode, known, pairs, state);
    if (outcome == SynonymDictionary::LoadOutcome::Unchanged) return g_kept->index->Rewrite(text);
    g_kept.reset();
    if (outcome == SynonymDictionary::LoadOutcome::Failed) return std::nullopt;
    if (!state) return RewriteText(text, pairs);
    auto kept = std::make_unique<KeptPairs>();
    kept->mode = mode;
    kept->state = *state;
    kept->pairs = std::move(pairs);
    kept->index = std::make_unique<PairIndex>(kept->pairs);
    g_kept = std::move(kept);
    return g_kept->index->Rewrite(text);
}

}  // namespace

bool RewriteBetween(ReplacementMode mode, const TextHolder& source, TextHolder& result) {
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
    if (text.empty()) return true;
    std::optional<ByteString> rewritten = RewriteWithDictionary(mode, text);
    if (!rewritten) return false;
    result.SetText(*rewritten);
    return true;
}

}  // namespace verdane
