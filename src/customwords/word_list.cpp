#include "customwords/word_list.h"

#include <algorithm>
#include <cstdio>

#include "base/file_io.h"
#include "base/messages.h"
#include "store/connection.h"
#include "store/database.h"

namespace verdane {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr size_t kBomSize = 3;
constexpr size_t kProgressEvery = 1024;  // lines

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

// Whether bytes read as UTF-8 look like UTF-8 with errors: more well-formed multi-byte
// characters than bytes that start none.
bool MostlyUtf8(std::string_view bytes) {
    size_t good = 0, bad = 0;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (len == 1) {
            ++i;
        } else if (i + len <= bytes.size() && IsValidUtf8(bytes.substr(i, len))) {
            ++good;
            i += len;
        } else {
            ++bad;
            ++i;
        }
    }
    return good > bad;
}

ByteString Local(const std::string& utf8) { return Utf8ToLocal(utf8); }

ByteString Quoted(const ByteString& name) { return Local("“") + name + Local("”"); }

ImportResult Failed(ByteString message) {
    ImportResult r;
    r.message = std::move(message);
    return r;
}

// Inserts the pairs of one line of a list and counts them in counts, appending those the
// dictionary took to added. False when an insert failed for another cause than a head word that
// already has a pair: db.error() tells it.
bool StoreRow(Connection& db, sqlite3_stmt* insert, WordListRow& row, ImportCounts& counts,
              WordPairs& added) {
    if (row.kind == WordListRow::Skipped) {
        ++counts.skipped;
        return true;
    }
    // The store's own rule for a word, whatever the list's format let through.
    const bool storable = std::all_of(row.pairs.begin(), row.pairs.end(), [](const WordPair& p) {
        return IsStorableWord(p.head) && IsStorableWord(p.replacement);
    });
    if (row.kind == WordListRow::Refused || !storable) {
        ++counts.invalid;
        return true;
    }
    for (WordPair& pair : row.pairs) {
        if (db.Run(insert, pair.head, pair.replacement) == SQLITE_DONE) {
            ++counts.added;
            added.push_back(std::move(pair));
        } else if (ClassifyFailure(db.error()) == StoreFailure::Duplicate) {
            ++counts.refused;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view WithoutByteOrderMark(std::string_view line) {
    static const ByteString mark = Local(kBom);  // U+FEFF in the local code page
    return line.substr(0, mark.size()) == mark ? line.substr(mark.size()) : line;
}

bool TidyWord(ByteString& word) {
    constexpr char kBlanks[] = " \t\r\n";
    const size_t begin = word.find_first_not_of(kBlanks);
    if (begin == ByteString::npos) {
        word.clear();
        return false;
    }
    word = word.substr(begin, word.find_last_not_of(kBlanks) + 1 - begin);
    return IsStorableWord(word);
}

WordListLine ReadWordListLine(const ByteString& whole_line) {
    const ByteString line(WithoutByteOrderMark(whole_line));
    const size_t eq = FindChar(line, '=');
    if (eq == ByteString::npos) return {};
    WordListLine result;
    WordPair& pair = result.pair;
    pair.head = line.substr(0, eq);
    pair.replacement = line.substr(eq + 1);
    // Blanks go before the alternatives are cut (a "|" after them is the field's first
    // character) and after (those before the "|").
    bool ok = true;
    for (ByteString* word : {&pair.head, &pair.replacement}) {
        TidyWord(*word);
        *word = CutAlternatives(*word);
        ok = TidyWord(*word) && ok;
    }
    if (!ok) {
        result.kind = WordListLine::Refused;
    } else if (pair.head != pair.replacement) {
        result.kind = WordListLine::Pair;
    }
    return result;
}

std::optional<WordPair> ParseWordListLine(const ByteString& line) {
    WordListLine read = ReadWordListLine(line);
    if (read.kind != WordListLine::Pair) return std::nullopt;
    return std::move(read.pair);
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

std::vector<ByteString> WordsOfLines(const ByteString& text) {
    std::vector<ByteString> words;
    for (const ByteString& line : SplitLines(text)) {
        ByteString word(WithoutByteOrderMark(line));
        // A word still holding a line break goes on, for the store to refuse with its reason.
        if (!TidyWord(word) && word.empty()) continue;
        words.push_back(std::move(word));
    }
    return words;
}

std::optional<ByteString> DecodeWordList(std::string_view file_bytes, const ByteString& name,
                                         ByteString& text) {
    const bool bom = file_bytes.substr(0, kBomSize) == kBom;
    const std::string_view body = bom ? file_bytes.substr(kBomSize) : file_bytes;
    size_t bad = std::string_view::npos;
    bool utf8 = true;
    if (!IsValidUtf8(body, &bad)) {
        utf8 = bom || MostlyUtf8(body);
        if (!utf8) {
            bad = std::string_view::npos;
            IsValidLocal(body, &bad);
        }
    }
    const size_t zero = body.find('\0');
    if (zero == std::string_view::npos && bad == std::string_view::npos) {
        text = utf8 ? Utf8ToLocal(ByteString(body)) : ByteString(body);
        return std::nullopt;
    }
    const size_t at = std::min(zero, bad) + (bom ? kBomSize : 0);
    char value[8];
    std::snprintf(value, sizeof value, "0x%02X", static_cast<unsigned char>(file_bytes[at]));
    const std::string fault = zero < bad ? "是空字节"
                              : utf8     ? "不是有效的 UTF-8 文本"
                                         : "不是有效的 GB18030/GBK 文本";
    return Local("词库文件 ") + Quoted(name) + Local(" ") + TextPosition(file_bytes, at) +
           Local("（" + std::string(value) + "）" + fault + "，未导入任何词");
}

std::optional<ByteString> ReadWordList(const std::string& path, const ByteString& name,
                                       ByteString& text) {
    std::string bytes;
    const ReadOutcome read = ReadFileBytes(path, bytes);
    switch (read.kind) {
        case ReadOutcome::Ok:
            return DecodeWordList(bytes, name, text);
        case ReadOutcome::TooLarge:
            return Local("词库文件 ") + Quoted(name) + Local(" 超过 1 GiB，未导入任何词");
        case ReadOutcome::Failed:
            break;
    }
    return Local("无法读取词库文件 ") + Quoted(name) + Local("：") +
           (read.error ? SystemErrorText(read.error) : Local("读取出错"));
}

ByteString ImportSummaryLine(const ByteString& name, WordListFormat format,
                             const ImportCounts& counts) {
    return name + Local("（格式：") + WordListFormatName(format) + Local("）：已添加 " +
           std::to_string(counts.added) + " 对，跳过 " + std::to_string(counts.skipped) +
           " 行，词库已有本词 " + std::to_string(counts.refused) + " 对，拒绝 " +
           std::to_string(counts.invalid) + " 行");
}

ImportResult ImportWordLists(const std::string& dictionary_file,
                             const std::vector<WordListSource>& lists,
                             const ImportProgress& progress) {
    std::vector<std::vector<ByteString>> lines;
    size_t total_lines = 0;
    for (const WordListSource& list : lists) {
        lines.push_back(SplitLines(list.text));
        total_lines += lines.back().size();
    }
    const ByteString unchanged = Local("导入失败，词库未作任何改动：");
    Connection db;
    if (!db.Open(dictionary_file) || !db.Begin())
        return Failed(unchanged + FailureCause(db.error()));
    PreparedStatement insert = db.Prepare("insert into jinyici(benci,jinyici,bzdy) values(?,?,1)");
    if (!insert) return Failed(unchanged + FailureCause(db.error()));

    ImportResult r;
    size_t done = 0;
    if (progress) progress(0, total_lines);
    for (size_t i = 0; i < lists.size(); ++i) {
        ImportCounts& counts = r.lists.emplace_back();
        WordListReader reader(DetectWordListFormat(lines[i]));
        r.formats.push_back(reader.format());
        for (size_t n = 0; n < lines[i].size(); ++n) {
            if (progress && ++done % kProgressEvery == 0) progress(done, total_lines);
            WordListRow row = reader.Next(lines[i][n]);
            if (!StoreRow(db, insert.get(), row, counts, r.added_pairs)) {
                const StoreError error = db.error();
                db.Rollback();
                return Failed(Local("导入词库文件 ") + Quoted(lists[i].name) + Local(" 的第 ") +
                              Local(std::to_string(n + 1)) +
                              Local(" 行时失败，词库未作任何改动：") + FailureCause(error));
            }
        }
        r.total.added += counts.added;
        r.total.skipped += counts.skipped;
        r.total.refused += counts.refused;
        r.total.invalid += counts.invalid;
    }
    insert.reset();
    if (!db.Commit()) {
        const StoreError error = db.error();
        db.Rollback();
        return Failed(unchanged + FailureCause(error));
    }
    if (progress) progress(total_lines, total_lines);
    r.ok = true;
    return r;
}

ImportResult ImportWordList(const ByteString& path, const std::string& dictionary_file,
                            const ImportProgress& progress) {
    WordListSource list{path, {}};
    if (std::optional<ByteString> refused = ReadWordList(LocalToUtf8(path), path, list.text)) {
        return Failed(*refused);
    }
    return ImportWordLists(dictionary_file, {list}, progress);
}

ByteString AddFailureMessage() { return AddFailureMessage(Database::LastError()); }

}  // namespace verdane
