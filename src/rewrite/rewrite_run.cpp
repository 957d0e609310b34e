#include "rewrite/rewrite_run.h"

#include "rewrite/rewrite_engine.h"

namespace verdane {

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
    WordPairs pairs;
    if (!SynonymDictionary::LoadPairs(mode, pairs)) return false;
    result.SetText(RewriteText(text, pairs));
    return true;
}

}  // namespace verdane
