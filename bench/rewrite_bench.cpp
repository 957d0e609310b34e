// The sequential rewriting engine with the shipped dictionary on the sample article, repeated to
// a few sizes; and what one LoadPairs (open, query, convert, close) costs.
//
//   build/bench/rewrite_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "rewrite/rewrite_engine.h"
#include "store/synonym_dictionary.h"

namespace verdane {
namespace {

ByteString Article(int copies) {
    std::ifstream in(VERDANE_EXAMPLES_DIR "/article.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const ByteString one = Utf8ToLocal(s.str());
    ByteString text;
    for (int i = 0; i < copies; ++i) text += one;
    return text;
}

void BM_RewriteText(benchmark::State& state, ReplacementMode mode) {
    SynonymDictionary::SetDictionaryFile(VERDANE_SHIPPED_DB);
    const WordPairs pairs = SynonymDictionary::LoadPairs(mode);
    const ByteString text = Article(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(RewriteText(text, pairs));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["pairs"] = static_cast<double>(pairs.size());
}
BENCHMARK_CAPTURE(BM_RewriteText, length4, ReplacementMode::Length4)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK_CAPTURE(BM_RewriteText, length2, ReplacementMode::Length2)->Arg(1)->Arg(10)->Arg(100);

void BM_LoadPairs(benchmark::State& state) {
    SynonymDictionary::SetDictionaryFile(VERDANE_SHIPPED_DB);
    for (auto _ : state)
        benchmark::DoNotOptimize(SynonymDictionary::LoadPairs(ReplacementMode::Length2));
}
BENCHMARK(BM_LoadPairs);

}  // namespace
}  // namespace verdane

BENCHMARK_MAIN();
