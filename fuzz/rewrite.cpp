// Fuzz target of the rewriting engines: the fast engines must give the sequential engine's output
// byte for byte, with the same count and changes (the chunked engine, which reports no
// changes, in chunks of one to eight bytes, so that matches reach across them). The input is split
// at line feeds: the first field is the source text, the fields after it are head word and
// replacement, pair after pair; a field left over at the end is a protected word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rewrite/chunked_rewriter.h"
#include "rewrite/pair_index.h"
#include "rewrite/rewrite_engine.h"

namespace {

constexpr size_t kMaxSource = 4096;
constexpr size_t kMaxPairs = 64;
constexpr size_t kMaxWorkingText = 1 << 16;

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

    const ByteString& source = fields[0];
    if (RewriteSizeBound(source.size(), pairs) > kMaxWorkingText) return 0;
    size_t fast_count = 0, indexed_count = 0, sequential_count = 0;
    const ByteString expected = RewriteTextSequential(source, pairs, &sequential_count);
    const PairIndex index(pairs);
    if (RewriteText(source, pairs, &fast_count) != expected || fast_count != sequential_count ||
        index.Rewrite(source, &indexed_count) != expected || indexed_count != sequential_count) {
        std::abort();
    }
    const size_t chunk_bytes = 1 + size % 8;
    size_t long_count = 0;
    if (RewriteChunked(source, pairs, {}, &long_count, chunk_bytes) != expected ||
        long_count != sequential_count) {
        std::abort();
    }
    ProtectedWords protect;
    if (fields.size() % 2 == 0) protect.push_back(fields.back());
    RewriteDetails fast, indexed, sequential;
    const ByteString guarded = RewriteTextSequential(source, pairs, protect, &sequential);
    if (RewriteText(source, pairs, protect, &fast) != guarded ||
        fast.replacements != sequential.replacements || fast.changes != sequential.changes ||
        index.Rewrite(source, protect, &indexed) != guarded ||
        indexed.replacements != sequential.replacements || indexed.changes != sequential.changes ||
        RewriteChunked(source, pairs, protect, &long_count, chunk_bytes) != guarded ||
        long_count != sequential.replacements) {
        std::abort();
    }
    return 0;
}
