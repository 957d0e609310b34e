#include "customwords/word_list_format.h"

#include <algorithm>
#include <array>
#include <optional>

#include "customwords/word_list.h"

namespace verdane {
namespace {

using Fields = std::vector<ByteString>;

ByteString Local(const char* utf8) { return Utf8ToLocal(utf8); }

// The multi-byte separators in the local code page, made once.
struct Separators {
    ByteString arrow = Local("→");
    std::array<ByteString, 3> group = {Local("、"), Local("，"), Local("　")};
};
const Separators& Seps() {
    static const Separators seps;
    return seps;
}

bool StartsAt(const ByteString& text, size_t i, const ByteString& what) {
    return text.compare(i, what.size(), what) == 0;
}

// Searching character by character: a separator is never found inside a character.
template <typename Match>  // size_t match(text, i): the separator's length at i, or 0
size_t FindSeparator(const ByteString& text, Match match, size_t& length, size_t from = 0) {
    for (size_t i = from; i < text.size(); i += LocalCharLength(text, i)) {
        if ((length = match(text, i)) != 0) return i;
    }
    return ByteString::npos;
}

size_t ArrowAt(const ByteString& text, size_t i) {
    if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '>') return 2;
    return StartsAt(text, i, Seps().arrow) ? Seps().arrow.size() : 0;
}

size_t GroupSeparatorAt(const ByteString& text, size_t i) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == ',') return 1;
    for (const ByteString& sep : Seps().group) {
        if (StartsAt(text, i, sep)) return sep.size();
    }
    return 0;
}

// The words of a group line; nullopt when one holds a line break.
std::optional<Fields> GroupWords(const ByteString& line) {
    Fields words;
    size_t start = 0;
    for (;;) {
        size_t length = 0;
        const size_t sep = FindSeparator(line, GroupSeparatorAt, length, start);
        ByteString word =
            line.substr(start, sep == ByteString::npos ? ByteString::npos : sep - start);
        if (!TidyWord(word) && !word.empty()) return std::nullopt;
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) {
            words.push_back(std::move(word));
        }
        if (sep == ByteString::npos) return words;
        start = sep + length;
    }
}

Fields SplitAtTabs(const ByteString& line) {
    Fields fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != ByteString::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The fields of a CSV record of one line; nullopt when its quoting is broken.
std::optional<Fields> CsvFields(const ByteString& line) {
    Fields fields;
    const size_t n = line.size();
    auto skip_blanks = [&](size_t i) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        return i;
    };
    size_t i = 0;
    for (;;) {
        ByteString field;
        const size_t quote = skip_blanks(i);
        if (quote < n && line[quote] == '"') {
            for (i = quote + 1;; i += LocalCharLength(line, i)) {
                if (i >= n) return std::nullopt;  // not closed on this line
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                field.append(line, i, LocalCharLength(line, i));
            }
            i = skip_blanks(i + 1);
            if (i < n && line[i] != ',') return std::nullopt;  // text after the closing quote
        } else {
            for (; i < n && line[i] != ','; i += LocalCharLength(line, i)) {
                if (line[i] == '"') return std::nullopt;
                field.append(line, i, LocalCharLength(line, i));
            }
        }
        fields.push_back(std::move(field));
        if (i >= n) return fields;
        ++i;  // the comma
    }
}

bool IsBlank(const ByteString& text) { return text.find_first_not_of(" \t\r\n") == text.npos; }

// Empty columns after the second are dropped: what is left has two columns, or the line does
// not have the format's shape.
void DropEmptyTrailingColumns(Fields& fields) {
    while (fields.size() > 2 && IsBlank(fields.back())) fields.pop_back();
}

WordListRow PairOf(ByteString head, ByteString replacement) {
    WordListRow row;
    const bool head_ok = TidyWord(head);
    if (!TidyWord(replacement) || !head_ok) {
        row.kind = WordListRow::Refused;
    } else if (head != replacement) {
        row.kind = WordListRow::Pairs;
        row.pairs.push_back({std::move(head), std::move(replacement)});
    }
    return row;
}

WordListRow Refused() { return {WordListRow::Refused, {}}; }

WordListRow ColumnsRow(std::optional<Fields> fields) {
    if (!fields) return Refused();
    DropEmptyTrailingColumns(*fields);
    if (fields->size() < 2) return {};
    if (fields->size() > 2) return Refused();
    return PairOf(std::move((*fields)[0]), std::move((*fields)[1]));
}

WordListRow ArrowRow(const ByteString& line) {
    size_t length = 0;
    const size_t arrow = FindSeparator(line, ArrowAt, length);
    if (arrow == ByteString::npos) return {};
    return PairOf(line.substr(0, arrow), line.substr(arrow + length));
}

WordListRow GroupRow(const ByteString& line) {
    const std::optional<Fields> words = GroupWords(line);
    if (!words) return Refused();
    WordListRow row;
    if (words->size() < 2) return row;
    row.kind = WordListRow::Pairs;
    for (size_t i = 0; i < words->size(); ++i) {
        row.pairs.push_back({(*words)[i], (*words)[(i + 1) % words->size()]});
    }
    return row;
}

WordListRow EqualsRow(const ByteString& line) {
    WordListLine read = ReadWordListLine(line);
    switch (read.kind) {
        case WordListLine::Pair:
            return {WordListRow::Pairs, {std::move(read.pair)}};
        case WordListLine::Refused:
            return Refused();
        case WordListLine::Skipped:
            break;
    }
    return {};
}

bool HasShape(WordListFormat format, const ByteString& line) {
    size_t length = 0;
    switch (format) {
        case WordListFormat::Equals:
            return FindSeparator(
                       line, [](const ByteString& t, size_t i) -> size_t { return t[i] == '='; },
                       length) != ByteString::npos;
        case WordListFormat::Arrow:
            return FindSeparator(line, ArrowAt, length) != ByteString::npos;
        case WordListFormat::Tsv: {
            if (line.find('\t') == ByteString::npos) return false;
            Fields fields = SplitAtTabs(line);
            DropEmptyTrailingColumns(fields);
            return fields.size() == 2;
        }
        case WordListFormat::Csv: {
            if (line.find(',') == ByteString::npos) return false;
            std::optional<Fields> fields = CsvFields(line);
            if (!fields) return false;
            DropEmptyTrailingColumns(*fields);
            return fields->size() == 2;
        }
        case WordListFormat::Groups: {
            // Straight quotes are CSV's: a CSV line whose quoting is broken is no group.
            if (line.find('"') != ByteString::npos) return false;
            const std::optional<Fields> words = GroupWords(line);
            return words && words->size() >= 2;
        }
    }
    return false;
}

constexpr WordListFormat kByPreference[] = {WordListFormat::Equals, WordListFormat::Arrow,
                                            WordListFormat::Tsv, WordListFormat::Csv,
                                            WordListFormat::Groups};

// Whether the pair is a header row's column names.
bool IsHeader(const WordPair& pair) {
    auto lower = [](ByteString word) {
        for (char& c : word) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return word;
    };
    auto among = [](const ByteString& word, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (word == Local(name)) return true;
        }
        return false;
    };
    return among(lower(pair.head), {"本词", "词", "词语", "原词", "head", "word", "from"}) &&
           among(lower(pair.replacement),
                 {"近义词", "同义词", "替换", "替换词", "replacement", "synonym", "to"});
}

}  // namespace

ByteString WordListFormatName(WordListFormat format) {
    switch (format) {
        case WordListFormat::Equals:
            return Local("本词=近义词");
        case WordListFormat::Arrow:
            return Local("本词→近义词");
        case WordListFormat::Tsv:
            return Local("TSV");
        case WordListFormat::Csv:
            return Local("CSV");
        case WordListFormat::Groups:
            return Local("同义词组");
    }
    return {};
}

WordListFormat DetectWordListFormat(const std::vector<ByteString>& lines) {
    std::array<size_t, std::size(kByPreference)> shaped{};
    for (const ByteString& whole_line : lines) {
        const ByteString line(WithoutByteOrderMark(whole_line));
        for (size_t f = 0; f < shaped.size(); ++f) shaped[f] += HasShape(kByPreference[f], line);
    }
    // max_element gives the first of equal counts: the earlier format.
    return kByPreference[std::max_element(shaped.begin(), shaped.end()) - shaped.begin()];
}

WordListRow WordListReader::Next(const ByteString& whole_line) {
    if (format_ == WordListFormat::Equals) return EqualsRow(whole_line);
    const ByteString line(WithoutByteOrderMark(whole_line));
    const bool first = !started_ && !IsBlank(line);
    started_ = started_ || first;
    switch (format_) {
        case WordListFormat::Arrow:
            return ArrowRow(line);
        case WordListFormat::Groups:
            return GroupRow(line);
        case WordListFormat::Tsv:
        case WordListFormat::Csv: {
            WordListRow row =
                ColumnsRow(format_ == WordListFormat::Tsv ? std::optional<Fields>(SplitAtTabs(line))
                                                          : CsvFields(line));
            if (first && row.kind == WordListRow::Pairs && IsHeader(row.pairs.front())) return {};
            return row;
        }
        case WordListFormat::Equals:
            break;
    }
    return {};
}

}  // namespace verdane
