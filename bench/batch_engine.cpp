// The engine's share of a batch, for bench/run.sh and for work on the engine:
//
//   batch_engine DB FOLDER [ROUNDS]
//
// Loads the mode-2 pairs of DB once, indexes them, reads every .txt file under FOLDER
// (GB18030), rewrites them all ROUNDS times (default 5) and prints the articles, the
// replacements, a checksum of the outputs and the best round's processor microseconds per
// article of this thread.
#include <time.h>


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rewrite/pair_index.h"

namespace {

double ThreadMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace verdane;
    if (argc < 3) {
        std::fprintf(stderr, "usage: batch_engine DB FOLDER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2])) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<ByteString> texts;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    SynonymDictionary::SetDictionaryFile(argv[1]);
    const WordPairs pairs = SynonymDictionary::LoadPairs(ReplacementMode::Length2);
    const PairIndex index(pairs);
    double best = 0;
    size_t replaced = 0;
    uint64_t checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        replaced = 0;
        checksum = 0;
        const double start = ThreadMicroseconds();
        for (const ByteString& text : texts) {
            size_t n = 0;
            const ByteString out = index.Rewrite(text, &n);
            replaced += n;
            for (const char c : out) checksum = checksum * 131 + static_cast<uint8_t>(c);
        }
        const double took = ThreadMicroseconds() - start;
        if (round == 0 || took < best) best = took;
    }
    std::printf("articles %zu replacements %zu checksum %016llx us_per_article %.1f\n",
                texts.size(), replaced, static_cast<unsigned long long>(checksum),
                texts.empty() ? 0.0 : best / static_cast<double>(texts.size()));
    return 0;
}
