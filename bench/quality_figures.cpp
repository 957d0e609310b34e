// Figures of rewrite quality on prose: for each mode, the changes per 1,000 characters and the
// share of them that begin or end inside a word as the segmenter cuts the source.
//
//   quality_figures [--keep-words] DICTIONARY LEXICON PROSE.txt [LABEL]
// PROSE.txt is UTF-8, one paragraph a line; each line is rewritten as an article of its own.
// Prints one line a mode: LABEL, mode, characters, changes, changes per 1,000, share cut.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/codepage.h"
#include "rewrite/rewrite_engine.h"
#include "segment/segmenter.h"
#include "store/synonym_dictionary.h"

namespace {

using namespace verdane;

size_t Characters(const ByteString& local) {
    size_t n = 0;
    for (size_t at = 0; at < local.size(); at += LocalCharLength(local, at)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    bool keep_words = false;
    if (argc > 1 && std::string(argv[1]) == "--keep-words") {
        keep_words = true;
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: quality_figures DICTIONARY LEXICON PROSE.txt [LABEL]\n");
        return 2;
    }
    const std::string label = argc > 4 ? argv[4] : "";
    Lexicon lexicon;
    std::string error;
    if (!Lexicon::Load(argv[2], lexicon, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<ByteString> paragraphs;
    {
        std::ifstream in(argv[3], std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) paragraphs.push_back(Utf8ToLocal(line));
    }
    SynonymDictionary::SetDictionaryFile(argv[1]);
    const struct {
        const char* name;
        ReplacementMode mode;
    } modes[] = {{"4", ReplacementMode::Length4},
                 {"3", ReplacementMode::Length3},
                 {"2", ReplacementMode::Length2}};
    for (const auto& m : modes) {
        WordPairs pairs;
        if (!SynonymDictionary::LoadPairs(m.mode, pairs)) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        size_t characters = 0, changes = 0, cut = 0;
        for (const ByteString& source : paragraphs) {
            RewriteDetails details;
            const WordBoundaries words = SegmentWords(lexicon, source);
            RewriteText(source, pairs, {}, &details, keep_words ? &words : nullptr);
            characters += Characters(source);
            for (const TextChange& c : details.changes) {
                ++changes;
                if (!words.At(c.source_begin) || !words.At(c.source_end)) ++cut;
            }
        }
        std::printf("%s\t%s\t%zu\t%zu\t%.1f\t%.1f%%\n", label.c_str(), m.name, characters, changes,
                    characters ? 1000.0 * changes / characters : 0.0,
                    changes ? 100.0 * cut / changes : 0.0);
    }
    return 0;
}
