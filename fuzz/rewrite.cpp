// Fuzz target of the rewriting engine: the way every caller takes (PairIndex::Rewrite) must give
// the sequential engine's output byte for byte, with the same count and changes. The input is
// split at line feeds: the first field is the source text, the fields after it are head word and
// replacement, pair after pair; a field left over at the end is a protected word. The first
// byte of the input, when it is a control byte d from 1 to 9, repeats the source 4^d times, so that
// the fuzzer reaches long, repetitive texts that the engine cuts into pieces, and run with
// -timeout and -rss_limit_mb a slow or bloated case is a finding. Words kept whole are checked
// too, with word boundaries drawn from the source's bytes (a character start is a boundary
// where the byte before it is odd), so that the fuzzer steers them as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rewrite/pair_index.h"
#include "rewrite/rewrite_engine.h"

namespace {

constexpr size_t kMaxSource = 4096;
constexpr size_t kMaxPairs = 64;
constexpr size_t kMaxWorkingText = 1 << 16;
// A repeated source: the sequential engine's cost stays within this many pairs times bytes, and
// the text within this many bytes (the target rewrites it seven times, under the sanitizers).
constexpr size_t kMaxRepeatedWork = size_t{1} << 24;
constexpr size_t kMaxRepeatedSource = size_t{1} << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace verdane;
    const ByteString input(reinterpret_cast<const char*>(data), size);
    std::vector<ByteString> fields;
    size_t begin = 0;
    for (;;) {
        const size_t end = input.find('\n', begin);
        fields.push_back(input.substr(begin, end - begin));
        if (end == ByteString::npos) break;
        begin = end + 1;
    }
    if (fields[0].size() > kMaxSource) return 0;
    WordPairs pairs;
    for (size_t i = 1; i + 1 < fields.size() && pairs.size() < kMaxPairs; i += 2)
        pairs.push_back({fields[i], fields[i + 1]});

    ByteString source = fields[0];
    size_t repeats = 1;
    if (!source.empty() && source[0] >= 1 && source[0] <= 9) {
        repeats = size_t{1} << (2 * source[0]);
        source.erase(0, 1);
    }
    if (repeats > 1) {
        if (source.empty() || source.size() * repeats * (pairs.size() + 1) > kMaxRepeatedWork ||
            source.size() * repeats > kMaxRepeatedSource)
            return 0;
        const ByteString once = source;
        for (size_t k = 1; k < repeats; ++k) source += once;
    }
    if (RewriteSizeBound(source.size(), pairs) > kMaxWorkingText * repeats) return 0;
    size_t indexed_count = 0, sequential_count = 0;
    const ByteString expected = RewriteTextSequential(source, pairs, &sequential_count);
    const PairIndex index(pairs);
    if (index.Rewrite(source, &indexed_count) != expected || indexed_count != sequential_count)
        std::abort();
    // Rewritten once, with the pairs chosen for a short text: the same. (A long one is
    // rewritten as index.Rewrite rewrites it.)
    const bool short_text = source.size() <= 64 * 1024;
    size_t once_count = 0;
    if (short_text &&
        (RewriteText(source, pairs, &once_count) != expected || once_count != sequential_count))
        std::abort();
    ProtectedWords protect;
    if (fields.size() % 2 == 0) protect.push_back(fields.back());
    RewriteDetails indexed, sequential;
    const ByteString guarded = RewriteTextSequential(source, pairs, protect, &sequential);
    if (index.Rewrite(source, protect, &indexed) != guarded ||
        indexed.replacements != sequential.replacements || indexed.changes != sequential.changes) {
        std::abort();
    }
    WordBoundaries words(source.size());
    words.Set(0);
    words.Set(source.size());
    for (size_t i = 0; i < source.size(); i += LocalCharLength(source, i))
        if (i > 0 && (static_cast<uint8_t>(source[i - 1]) & 1)) words.Set(i);
    RewriteDetails indexed_whole, sequential_whole;
    const ByteString guarded_whole =
        RewriteTextSequential(source, pairs, protect, &sequential_whole, &words);
    if (index.Rewrite(source, protect, &indexed_whole, &words) != guarded_whole ||
        indexed_whole.replacements != sequential_whole.replacements ||
        indexed_whole.changes != sequential_whole.changes) {
        std::abort();
    }
    RewriteDetails once_whole;
    if (short_text && (RewriteText(source, pairs, protect, &once_whole, &words) != guarded_whole ||
                       once_whole.replacements != sequential_whole.replacements ||
                       once_whole.changes != sequential_whole.changes)) {
        std::abort();
    }
    return 0;
}
