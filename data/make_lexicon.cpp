// Builds the segmenter's lexicon file from a word-frequency list of lines "word count [tag]"
// (UTF-8), the words converted into the local code page.
//
//   make_lexicon DICT.txt OUT.dat
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "segment/lexicon.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_lexicon DICT.txt OUT.dat\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "make_lexicon: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::pair<verdane::ByteString, uint64_t>> counts;
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::istringstream fields(line);
        std::string word;
        uint64_t count = 0;
        if (!(fields >> word >> count) || !verdane::IsValidUtf8(word)) {
            std::cerr << "make_lexicon: line " << lines << " is not \"word count [tag]\"\n";
            return 1;
        }
        counts.emplace_back(verdane::Utf8ToLocal(word), count);
    }
    const verdane::Lexicon lexicon = verdane::Lexicon::FromCounts(counts);
    const std::string out = std::string(argv[2]) + ".new";
    if (!lexicon.Save(out) || std::rename(out.c_str(), argv[2]) != 0) {
        std::cerr << "make_lexicon: cannot write " << argv[2] << "\n";
        return 1;
    }
    std::cout << "make_lexicon: " << lexicon.words() << " words from " << lines << " lines\n";
    return 0;
}
