// A word list file of any bytes, read as an import reads it: decoded, its format detected, each
// line read in that format. Whatever the bytes, every pair has two words that the dictionary may
// store, and no word is its own replacement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "customwords/word_list.h"
#include "store/store_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace verdane;
    ByteString text;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (DecodeWordList(bytes, "fuzz", text)) return 0;  // refused: nothing is read
    const std::vector<ByteString> lines = SplitLines(text);
    WordListReader reader(DetectWordListFormat(lines));
    for (const ByteString& line : lines) {
        const WordListRow row = reader.Next(line);
        if (row.kind != WordListRow::Pairs && !row.pairs.empty()) std::abort();
        if (row.kind == WordListRow::Pairs && row.pairs.empty()) std::abort();
        for (const WordPair& pair : row.pairs) {
            if (!IsStorableWord(pair.head) || !IsStorableWord(pair.replacement)) std::abort();
            if (pair.head == pair.replacement) std::abort();
        }
    }
    return 0;
}
