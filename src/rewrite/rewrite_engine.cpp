#include "rewrite/rewrite_engine.h"

#include <cstdint>

namespace verdane {

WorkingText WorkingText::Classify(const ByteString& text) {
    WorkingText w{text, std::vector<bool>(text.size(), false)};
    for (size_t i = 0; i < text.size(); i += LocalCharLength(text, i)) w.starts[i] = true;
    return w;
}

// Both ReplaceAll forms build the result in one pass instead of splicing in place, so a text
// with many occurrences costs one copy, not one per occurrence. The search positions are those
// of the original text: "just behind the inserted substitute" is just behind the match there.

WorkingText& ReplaceAll(WorkingText& text, const ByteString& target, const WorkingText& substitute,
                        size_t* replaced) {
    const size_t n = target.size();
    WorkingText out;
    size_t copied = 0;  // text before this position is in out already
    size_t pos = 0;
    for (;;) {
        const size_t match = text.bytes.find(target, pos);
        if (match == ByteString::npos) break;
        const size_t end = match + n;
        if (!text.starts[match] || (end < text.bytes.size() && !text.starts[end])) {
            pos = match + 1;  // not on whole characters: go on from the next byte
            continue;
        }
        out.bytes.append(text.bytes, copied, match - copied);
        out.starts.insert(out.starts.end(), text.starts.begin() + copied,
                          text.starts.begin() + match);
        out.bytes += substitute.bytes;
        out.starts.insert(out.starts.end(), substitute.starts.begin(), substitute.starts.end());
        copied = pos = end;
        if (replaced) ++*replaced;
    }
    if (copied == 0) return text;  // nothing replaced
    out.bytes.append(text.bytes, copied);
    out.starts.insert(out.starts.end(), text.starts.begin() + copied, text.starts.end());
    text = std::move(out);
    return text;
}

ByteString& ReplaceAll(ByteString& text, const ByteString& target, const ByteString& substitute) {
    ByteString out;
    size_t copied = 0;
    size_t match;
    while ((match = text.find(target, copied)) != ByteString::npos) {
        out.append(text, copied, match - copied);
        out += substitute;
        copied = match + target.size();
    }
    if (copied == 0) return text;
    out.append(text, copied);
    text = std::move(out);
    return text;
}

WorkingText ProtectReplacement(const ByteString& replacement) {
    WorkingText w = WorkingText::Classify(replacement);
    w.bytes.insert(2, kProtectionMarker);
    w.starts.insert(w.starts.begin() + 2, {true, true});
    return w;
}

ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 size_t* replacements) {
    if (replacements) *replacements = 0;
    WorkingText text = WorkingText::Classify(source);
    for (const WordPair& pair : pairs) {
        if (pair.replacement.size() < 2 || pair.head.empty()) continue;
        ReplaceAll(text, pair.head, ProtectReplacement(pair.replacement), replacements);
    }
    return ReplaceAll(text.bytes, kProtectionMarker, "");
}

size_t RewriteSizeBound(size_t source_size, const WordPairs& pairs) {
    size_t size = source_size;
    for (const WordPair& pair : pairs) {
        if (pair.replacement.size() < 2 || pair.head.empty()) continue;
        const size_t grown = pair.replacement.size() + 2;
        if (grown <= pair.head.size()) continue;
        const size_t growth = size / pair.head.size() * (grown - pair.head.size());
        if (growth > SIZE_MAX - size) return SIZE_MAX;
        size += growth;
    }
    return size;
}

}  // namespace verdane
