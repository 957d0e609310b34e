// A lexicon file of any bytes, read as the program reads lexicon.dat: refused, or else it cuts
// any text (here: a few words of prose and the file's own bytes) into words that cover the text,
// with a boundary at both ends and none inside a character, and never steps outside its arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/codepage.h"
#include "segment/segmenter.h"

namespace {

void CheckCut(const verdane::Lexicon& lexicon, std::string_view text) {
    const verdane::WordBoundaries words = verdane::SegmentWords(lexicon, text);
    if (!words.At(0) || !words.At(text.size())) std::abort();
    for (size_t place = 0; place < text.size();) {
        const size_t length = verdane::LocalCharLength(text, place);
        for (size_t inside = place + 1; inside < place + length; ++inside)
            if (words.At(inside)) std::abort();
        place += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    verdane::Lexicon lexicon;
    if (!verdane::Lexicon::Deserialize(bytes, lexicon)) return 0;
    CheckCut(lexicon, verdane::Utf8ToLocal("确保守护进程正常运行，这个应用程序通常用于服务器 c++ 😀"));
    CheckCut(lexicon, bytes);
    return 0;
}
