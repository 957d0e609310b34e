#include "rewrite/rewrite_engine.h"

namespace verdane {

WorkingText WorkingText::Classify(const ByteString& text) {
    WorkingText w{text, std::vector<bool>(text.size(), false)};
    for (size_t i = 0; i < text.size(); i += LocalCharLength(text, i)) w.starts[i] = true;
    return w;
}

WorkingText& ReplaceAll(WorkingText& text, const ByteString& target,
                        const WorkingText& substitute) {
    const size_t n = target.size();
    size_t pos = 0;
    for (;;) {
        const size_t match = text.bytes.find(target, pos);
        if (match == ByteString::npos) break;
        const size_t end = match + n;
        const bool whole = text.starts[match] && (end == text.bytes.size() || text.starts[end]);
        if (!whole) {
            pos = match + 1;
            continue;
        }
        text.bytes.replace(match, n, substitute.bytes);
        text.starts.erase(text.starts.begin() + match, text.starts.begin() + end);
        text.starts.insert(text.starts.begin() + match, substitute.starts.begin(),
                           substitute.starts.end());
        pos = match + substitute.bytes.size();
    }
    return text;
}

ByteString& ReplaceAll(ByteString& text, const ByteString& target, const ByteString& substitute) {
    size_t pos = 0;
    while ((pos = text.find(target, pos)) != ByteString::npos) {
        text.replace(pos, target.size(), substitute);
        pos += substitute.size();
    }
    return text;
}

WorkingText ProtectReplacement(const ByteString& replacement) {
    WorkingText w = WorkingText::Classify(replacement);
    w.bytes.insert(2, kProtectionMarker);
    w.starts.insert(w.starts.begin() + 2, {true, true});
    return w;
}

ByteString RewriteText(const ByteString& source, const WordPairs& pairs) {
    WorkingText text = WorkingText::Classify(source);
    for (const WordPair& pair : pairs) {
        if (pair.replacement.size() < 2 || pair.head.empty()) continue;
        ReplaceAll(text, pair.head, ProtectReplacement(pair.replacement));
    }
    return ReplaceAll(text.bytes, kProtectionMarker, "");
}

}  // namespace verdane
