// How fast the segmenter cuts prose, and how long the lexicon takes to load.
//   segment_bench [--benchmark_...] with VERDANE_PROSE=<UTF-8 text> (default: the sample article)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/codepage.h"
#include "segment/segmenter.h"

namespace {

const std::string kLexicon = std::string(VERDANE_DIST_DIR) + "/lexicon.dat";

verdane::ByteString Prose(size_t bytes) {
    const char* path = std::getenv("VERDANE_PROSE");
    std::ifstream in(path ? path : VERDANE_EXAMPLES_DIR "/article.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const verdane::ByteString piece = verdane::Utf8ToLocal(all.str());
    verdane::ByteString text;
    while (text.size() < bytes) text += piece;
    return text;
}

void BM_LoadLexicon(benchmark::State& state) {
    for (auto _ : state) {
        verdane::Lexicon lexicon;
        if (!verdane::Lexicon::Load(kLexicon, lexicon, nullptr)) state.SkipWithError("no lexicon");
        benchmark::DoNotOptimize(lexicon);
    }
}
BENCHMARK(BM_LoadLexicon)->Unit(benchmark::kMillisecond);

void BM_Segment(benchmark::State& state) {
    verdane::Lexicon lexicon;
    if (!verdane::Lexicon::Load(kLexicon, lexicon, nullptr)) {
        state.SkipWithError("no lexicon");
        return;
    }
    const verdane::ByteString text = Prose(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(verdane::SegmentWords(lexicon, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Segment)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
