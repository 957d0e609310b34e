// Times the parts of one rewrite with a dictionary file, for bench/run.sh:
//
//   rewrite_figures DB ARTICLE [--sequential] [--keep-words LEXICON]
//
// Prints one line of "name value" figures: pairs loaded, milliseconds to load them, to index
// them and to rewrite ARTICLE (GB18030) with a PairIndex (best of three), both together as
// RewriteText does them (whole_ms), and with --sequential the milliseconds of the sequential
// engine (one run) and whether the outputs are the same. With --keep-words, what keeping words
// whole adds, each best of three: loading LEXICON (lexicon_ms), segmenting ARTICLE (segment_ms)
// and RewriteText with its word boundaries (kept_ms, beside whole_ms). Times are processor time
// of the measuring thread.
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "rewrite/pair_index.h"
#include "rewrite/rewrite_engine.h"
#include "segment/segmenter.h"

namespace {

// Processor time of this thread, so that other work on the machine does not count.
double ThreadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
double Milliseconds(F&& f) {
    const double start = ThreadMilliseconds();
    f();
    return ThreadMilliseconds() - start;
}

template <class F>
double BestOfThree(F&& f) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const double took = Milliseconds(f);
        if (round == 0 || took < best) best = took;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace verdane;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: rewrite_figures DB ARTICLE [--sequential] [--keep-words LEXICON]\n");
        return 2;
    }
    bool sequential = false;
    const char* lexicon_file = nullptr;
    for (int k = 3; k < argc; ++k) {
        if (std::string(argv[k]) == "--sequential") sequential = true;
        if (std::string(argv[k]) == "--keep-words" && k + 1 < argc) lexicon_file = argv[++k];
    }
    std::ifstream in(argv[2], std::ios::binary);
    const ByteString text{std::istreambuf_iterator<char>(in), {}};
    SynonymDictionary::SetDictionaryFile(argv[1]);

    WordPairs pairs;
    const double load =
        Milliseconds([&] { pairs = SynonymDictionary::LoadPairs(ReplacementMode::Length2); });
    double index_ms = 0;
    double fast = 0;
    ByteString out;
    for (int round = 0; round < 3; ++round) {
        ByteString result;
        std::optional<PairIndex> index;
        const double built = Milliseconds([&] { index.emplace(pairs); });
        const double took = Milliseconds([&] { result = index->Rewrite(text); });
        if (round == 0 || built < index_ms) index_ms = built;
        if (round == 0 || took < fast) fast = took;
        out = std::move(result);
    }
    double whole = 0;
    ByteString whole_out;
    for (int round = 0; round < 3; ++round) {
        const double took = Milliseconds([&] { whole_out = RewriteText(text, pairs); });
        if (round == 0 || took < whole) whole = took;
    }
    std::printf("pairs %zu load_ms %.2f index_ms %.2f fast_ms %.2f whole_ms %.2f", pairs.size(),
                load, index_ms, fast, whole);
    if (lexicon_file) {
        Lexicon lexicon;
        bool loaded = true;
        const double lexicon_ms =
            BestOfThree([&] { loaded = Lexicon::Load(lexicon_file, lexicon, nullptr); });
        if (!loaded) {
            std::fprintf(stderr, "cannot read %s\n", lexicon_file);
            return 1;
        }
        WordBoundaries words;
        const double segment_ms = BestOfThree([&] { words = SegmentWords(lexicon, text); });
        ByteString kept;
        const double kept_ms = BestOfThree([&] { kept = RewriteText(text, pairs, {}, nullptr, &words); });
        std::printf(" lexicon_ms %.2f segment_ms %.2f kept_ms %.2f", lexicon_ms, segment_ms, kept_ms);
    }
    if (sequential) {
        ByteString reference;
        const double took = Milliseconds([&] { reference = RewriteTextSequential(text, pairs); });
        std::printf(
            " sequential_ms %.2f same %d", took,
            reference == out && reference == whole_out ? 1 : 0);
    }
    std::printf("\n");
    return 0;
}
