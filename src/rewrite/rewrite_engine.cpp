/*
 * Runs the pair sequence one pair at a time over a working text. For each byte, that text carries
 * whether it starts a character (or word), which source byte it came from, and whether a protected
 * word covers it. Sequential classifies the source, locks protected occurrences, then calls
 * ReplaceAll once for each pair that takes part, each on the previous pair's output. FinishRewrite
 * then removes markers and turns the origin column into the list of changes. The origin and locked
 * columns stay empty when nobody needs them, and each step copies them only when they are filled.
 */
#include "rewrite/rewrite_engine.h"

#include <algorithm>
#include <cstdint>

namespace verdane {

WorkingText WorkingText::Classify(const ByteString& text) {
    WorkingText w{text, std::vector<bool>(text.size(), false), {}, {}};
    // Steps by character length, so bytes inside a multi-byte character stay false; origin and
    // locked start empty, meaning they are not tracked.
    for (size_t i = 0; i < text.size(); i += LocalCharLength(text, i)) w.starts[i] = true;
    return w;
}

// Both ReplaceAll forms build the result in one pass instead of splicing in place, so a text
// with many occurrences costs one copy, not one per occurrence. The search positions are those
// of the original text: "just behind the inserted substitute" is just behind the match there.

namespace {

// Appends text's bytes [from, to) with what is kept of them.
void AppendRange(WorkingText& out, const WorkingText& text, size_t from, size_t to) {
    out.bytes.append(text.bytes, from, to - from);
    out.starts.insert(out.starts.end(), text.starts.begin() + from, text.starts.begin() + to);
    if (!text.origin.empty())
        out.origin.insert(out.origin.end(), text.origin.begin() + from, text.origin.begin() + to);
    if (!text.locked.empty())
        out.locked.insert(out.locked.end(), text.locked.begin() + from, text.locked.begin() + to);
}

}  // namespace

// Replaces, left to right and without overlap, the occurrences that MayReplace allows. The search
// resumes behind each replaced match in the original text, so the same call never rescans a
// substitute. Inserted bytes get origin kInserted and are never locked.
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
        Occurrence occurrence;
        occurrence.begins_at_character = text.starts[match];
        occurrence.ends_at_character = end == text.bytes.size() || text.starts[end];
        occurrence.covers_locked =
            !text.locked.empty() && std::find(text.locked.begin() + match,
                                              text.locked.begin() + end, true) !=
                                        text.locked.begin() + end;
        // A refused occurrence may still overlap an allowed one starting at the next byte, hence
        // the one-byte step.
        if (!MayReplace(occurrence)) {
            pos = match + 1;  // not on whole characters, or protected: go on from the next byte
            continue;
        }
        if (copied == 0) {
            // Room for the longest result at once (room never written takes no memory), so
            // that a long text is not copied again and again as it grows.
            const size_t size = text.bytes.size();
            const size_t grown = substitute.bytes.size() > n ? substitute.bytes.size() - n : 0;
            // At most size / n matches, each adding grown bytes: a 100-byte text, a 2-byte target
            // and a 5-byte substitute give 100 + 50 * 3 = 250.
            out.bytes.reserve(size + size / n * grown);
            out.starts.reserve(size + size / n * grown);
        }
        AppendRange(out, text, copied, match);
        out.bytes += substitute.bytes;
        out.starts.insert(out.starts.end(), substitute.starts.begin(), substitute.starts.end());
        if (!text.origin.empty())
            out.origin.insert(out.origin.end(), substitute.bytes.size(), kInserted);
        if (!text.locked.empty())
            out.locked.insert(out.locked.end(), substitute.bytes.size(), false);
        copied = pos = end;
        if (replaced) ++*replaced;
    }
    // The text is returned as it was, columns included, without building a copy.
    if (copied == 0) return text;  // nothing replaced
    AppendRange(out, text, copied, text.bytes.size());
    text = std::move(out);
    return text;
}

ByteString& ReplaceAll(ByteString& text, const ByteString& target, const ByteString& substitute) {
    ByteString out;
    size_t copied = 0;
    size_t match;
    // Non-overlapping and left to right, with no character or protection checks.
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

WorkingText ProtectReplacement(const ByteString& replacement, Bounds bounds) {
    ProtectedReplacement p;
    p.Make(replacement, bounds);
    WorkingText w;
    w.bytes = std::move(p.bytes);
    w.starts.assign(p.starts.begin(), p.starts.end());
    return w;
}

// Finds every occurrence, overlapping ones too since the search goes on from at + 1, but locks
// only those that begin and end at character starts. Locked stays empty when none does, and
// ReplaceAll then skips the lock check.
std::vector<bool> ProtectedBytes(const WorkingText& source, const ProtectedWords& words) {
    std::vector<bool> locked;
    const size_t size = source.bytes.size();
    for (const ByteString& word : words) {
        if (word.empty()) continue;
        for (size_t at = source.bytes.find(word); at != ByteString::npos;
             at = source.bytes.find(word, at + 1)) {
            const size_t end = at + word.size();
            if (!source.starts[at] || (end < size && !source.starts[end])) continue;
            if (locked.empty()) locked.assign(size, false);
            std::fill(locked.begin() + at, locked.begin() + end, true);
        }
    }
    return locked;
}

ByteString FinishRewrite(ByteString text, std::vector<uint32_t> origin, size_t source_size,
                         RewriteDetails* details) {
    if (details) details->changes.clear();
    if (origin.empty()) {
        RemoveMarkers(text);
        return text;
    }
    // Markers are removed from text and origin together, so both stay the same length.
    RemoveMarkers(text, &origin);
    const size_t kept = text.size();
    if (!details) return text;
    size_t copied_end = 0;  // behind the last copied source byte
    // Each run of inserted bytes becomes one change. Its source range runs from behind the last
    // copied byte before it to the next copied byte's origin, or to the source's end. For source
    // abcd with bc replaced by XYZ, origins 0,I,I,I,3 give result [1,4) and source [1,3).
    for (size_t at = 0; at < kept;) {
        if (origin[at] != kInserted) {
            copied_end = origin[at++] + 1;
            continue;
        }
        TextChange change;
        change.result_begin = at;
        while (at < kept && origin[at] == kInserted) ++at;
        change.result_end = at;
        change.source_begin = copied_end;
        change.source_end = at < kept ? origin[at] : source_size;
        details->changes.push_back(change);
    }
    return text;
}

namespace {

ByteString Sequential(const ByteString& source, const WordPairs& pairs,
                      const ProtectedWords& protect, size_t* replacements,
                      RewriteDetails* details, const WordBoundaries* words) {
    if (replacements) *replacements = 0;
    WorkingText text = WorkingText::Classify(source);
    // Protected words are located on character starts before word boundaries overwrite starts, so
    // protection follows characters while replacement follows words.
    text.locked = ProtectedBytes(text, protect);
    const Bounds bounds = words ? Bounds::kWords : Bounds::kCharacters;
    if (words) {
        for (size_t i = 0; i < source.size(); ++i) text.starts[i] = words->At(i);
    }
    if (details) {
        text.origin.resize(source.size());
        for (size_t i = 0; i < source.size(); ++i) text.origin[i] = static_cast<uint32_t>(i);
    }
    // Each pair works on the previous pairs' output, so a later head word can match inside an
    // earlier replacement.
    for (const WordPair& pair : pairs) {
        if (!TakesPart(pair.head, pair.replacement)) continue;
        ReplaceAll(text, pair.head, ProtectReplacement(pair.replacement, bounds), replacements);
    }
    return FinishRewrite(std::move(text.bytes), std::move(text.origin), source.size(), details);
}

}  // namespace

ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 const ProtectedWords& protect, RewriteDetails* details,
                                 const WordBoundaries* words) {
    size_t replacements = 0;
    ByteString out = Sequential(source, pairs, protect, &replacements, details, words);
    // The count is put into details as well, for callers that pass only details.
    if (details) details->replacements = replacements;
    return out;
}

ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 const ProtectedWords& protect, size_t* replacements,
                                 const WordBoundaries* words) {
    return Sequential(source, pairs, protect, replacements, nullptr, words);
}

ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 size_t* replacements) {
    return Sequential(source, pairs, {}, replacements, nullptr, nullptr);
}

size_t RewriteSizeBound(size_t source_size, const WordPairs& pairs) {
    size_t size = source_size;
    for (const WordPair& pair : pairs) {
        if (!TakesPart(pair.head, pair.replacement)) continue;
        // Each replacement is counted as its bytes plus two, and the head length caps the number
        // of occurrences. For size 100, head 2 and replacement 3 this adds 100 / 2 * (5 - 2) =
        // 150, giving 250. The running size is used because earlier growth can hold later matches;
        // the result saturates at SIZE_MAX.
        const size_t grown = pair.replacement.size() + 2;
        if (grown <= pair.head.size()) continue;
        const size_t growth = size / pair.head.size() * (grown - pair.head.size());
        if (growth > SIZE_MAX - size) return SIZE_MAX;
        size += growth;
    }
    return size;
}

}  // namespace verdane
