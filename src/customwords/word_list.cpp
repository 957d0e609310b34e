#include "customwords/word_list.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "store/database.h"

namespace verdane {
namespace {

// Position of the first character c (an ASCII byte) in text, searching character by character.
size_t FindChar(const ByteString& text, char c, size_t from = 0) {
    for (size_t i = from; i < text.size(); i += LocalCharLength(text, i)) {
        if (text[i] == c) return i;
    }
    return ByteString::npos;
}

// The field up to its first "|" that is not its first character.
ByteString CutAlternatives(const ByteString& field) {
    if (field.empty()) return field;
    const size_t bar = FindChar(field, '|', LocalCharLength(field, 0));
    return bar == ByteString::npos ? field : field.substr(0, bar);
}

bool HasNonAscii(const ByteString& bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return true;
    return false;
}

}  // namespace

std::optional<WordPair> ParseWordListLine(const ByteString& line) {
    const size_t eq = FindChar(line, '=');
    if (eq == ByteString::npos || eq == 0) return std::nullopt;
    WordPair pair{CutAlternatives(line.substr(0, eq)), CutAlternatives(line.substr(eq + 1))};
    if (pair.head == pair.replacement) return std::nullopt;
    return pair;
}

std::vector<ByteString> SplitLines(const ByteString& bytes) {
    std::vector<ByteString> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t lf = bytes.find('\n', start);
        size_t end = lf == ByteString::npos ? bytes.size() : lf;
        size_t cut =
            end > start && bytes[end - 1] == '\r' && lf != ByteString::npos ? end - 1 : end;
        lines.push_back(bytes.substr(start, cut - start));
        if (lf == ByteString::npos) break;
        start = lf + 1;
    }
    return lines;
}

ByteString WordListText(const ByteString& file_bytes) {
    static const ByteString kBom = "\xEF\xBB\xBF";
    if (file_bytes.compare(0, kBom.size(), kBom) == 0) {
        return Utf8ToLocal(file_bytes.substr(kBom.size()));
    }
    if (HasNonAscii(file_bytes) && IsValidUtf8(file_bytes)) return Utf8ToLocal(file_bytes);
    return file_bytes;
}

ImportResult ImportWordList(const ByteString& path,
                            const std::function<void(const WordPair&)>& on_added) {
    ImportResult result;
    std::ifstream in(LocalToUtf8(path), std::ios::binary);
    if (!in) return result;
    const ByteString bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return result;
    return ImportWordListText(WordListText(bytes), on_added);
}

ImportResult ImportWordListText(const ByteString& text,
                                const std::function<void(const WordPair&)>& on_added) {
    ImportResult result;
    result.opened = true;
    WordPairs pairs;
    for (const ByteString& line : SplitLines(text)) {
        std::optional<WordPair> pair = ParseWordListLine(line);
        if (pair) {
            pairs.push_back(std::move(*pair));
        } else {
            ++result.skipped;
        }
    }
    // All pairs in one transaction: a long list takes seconds, not one disk write per pair.
    std::vector<bool> added;
    SynonymDictionary::AddCustomPairs(pairs, added);
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (added[i]) {
            ++result.added;
            if (on_added) on_added(pairs[i]);
        } else {
            ++result.refused;
        }
    }
    return result;
}

ByteString AddFailureMessage() {
    const char* text;
    switch (Database::LastExtendedResultCode()) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            text = "数据库中已有本词的近义词，不能再添加了！";
            break;
        default:
            switch (Database::LastResultCode()) {
                case SQLITE_READONLY:
                case SQLITE_PERM:
                case SQLITE_CANTOPEN:
                    text = "词库文件不可写入，无法添加：";
                    break;
                case SQLITE_BUSY:
                case SQLITE_LOCKED:
                    text = "词库文件正被其他程序使用，请稍后再试：";
                    break;
                case SQLITE_NOTADB:
                case SQLITE_CORRUPT:
                    text = "词库文件已损坏或不是词库：";
                    break;
                default:
                    text = "添加失败：";
                    break;
            }
            return Utf8ToLocal(text) + Database::LastErrorText();
    }
    return Utf8ToLocal(text);
}

}  // namespace verdane
