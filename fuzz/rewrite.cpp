// Fuzz target of the rewriting engine. The input is split at line feeds: the first field is the
// source text, the fields after it are head word and replacement, pair after pair. The run must
// end without a sanitizer finding, and without pairs the engine only removes the markers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rewrite/rewrite_engine.h"

namespace {

constexpr size_t kMaxSource = 4096;
constexpr size_t kMaxPairs = 64;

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
    RewriteText(source, pairs);
    ByteString unmarked = source;
    if (RewriteText(source, {}) != ReplaceAll(unmarked, kProtectionMarker, "")) std::abort();
    return 0;
}
