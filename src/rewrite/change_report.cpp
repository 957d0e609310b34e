/*
 * Turns a rewrite's byte-range ChangeList into what a reader sees: character offsets, the count
 * and share of changed result characters, a one-line summary and a JSON report. Each conversion
 * runs a CharacterCursor over a text, and a cursor only moves forward, so the offsets asked of it
 * must not decrease; each text is then read once. WriteChangeReport builds the JSON through a
 * ReportWriter that hands pieces of 64 KiB or a little more to a callback, the last one smaller.
 * ChangeReportJson gathers those pieces into one string.
 */
#include "rewrite/change_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json_string.h"

namespace verdane {
namespace {

// Counts the characters of a text up to offsets that never go back.
class CharacterCursor {
  public:
    explicit CharacterCursor(std::string_view text) : text_(text) {}

    // The number of characters that start before offset.
    size_t At(size_t offset) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        // An offset past the text's end is clamped, so it gives the count of all characters.
        const size_t end = std::min(offset, text_.size());
        while (pos_ < end) {
            // A byte that starts no well-formed character (length 0) still counts as one and moves
            // one byte. For a two-byte character followed by a stray byte, offsets 0, 1, 2 and 3
            // give 0, 1, 1 and 2.
            const size_t length = LocalCharLengthOrZero(bytes + pos_, text_.size() - pos_);
            pos_ += length == 0 ? 1 : length;
            ++characters_;
        }
        return characters_;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t characters_ = 0;
};

}  // namespace

size_t CountCharacters(std::string_view text) { return CharacterCursor(text).At(text.size()); }

std::vector<CharacterChange> ToCharacters(std::string_view source, std::string_view result,
                                          const ChangeList& changes) {
    std::vector<CharacterChange> out;
    out.reserve(changes.size());
    CharacterCursor in_source(source);
    CharacterCursor in_result(result);
    for (const TextChange& c : changes) {
        CharacterChange& d = out.emplace_back();
        d.source_begin = in_source.At(c.source_begin);
        d.source_end = in_source.At(c.source_end);
        d.result_begin = in_result.At(c.result_begin);
        d.result_end = in_result.At(c.result_end);
    }
    return out;
}

ChangeFigures FiguresOf(size_t count, size_t changed_characters, size_t result_characters) {
    ChangeFigures f;
    f.count = count;
    // An empty result keeps the rate at 0 instead of dividing by zero. For example, 3 changed of
    // 12 characters gives 0.25.
    if (result_characters > 0)
        f.rate = static_cast<double>(changed_characters) / static_cast<double>(result_characters);
    return f;
}

ChangeFigures FiguresOf(const std::vector<CharacterChange>& changes, size_t result_characters) {
    size_t changed = 0;
    for (const CharacterChange& c : changes) changed += c.result_end - c.result_begin;
    return FiguresOf(changes.size(), changed, result_characters);
}

ChangeFigures FiguresOf(std::string_view result, const ChangeList& changes) {
    CharacterCursor in_result(result);
    size_t changed = 0;
    for (const TextChange& c : changes) {
        // The begin is read before the end so that the cursor is only asked for offsets that do
        // not decrease.
        const size_t begin = in_result.At(c.result_begin);
        changed += in_result.At(c.result_end) - begin;
    }
    // The cursor, at the last change, goes on to the end: the text is read once.
    return FiguresOf(changes.size(), changed, in_result.At(result.size()));
}

std::string SummaryLine(const ChangeFigures& figures) {
    char rate[32];
    // A rate of 0.1234 prints as "12.3".
    std::snprintf(rate, sizeof rate, "%.1f", figures.rate * 100);
    return "替换 " + std::to_string(figures.count) + " 处，改写率 " + rate + "%";
}

namespace {

using Json = nlohmann::ordered_json;

// Gathers the report and hands it on in pieces of about kPiece bytes.
class ReportWriter {
  public:
    explicit ReportWriter(const std::function<bool(std::string_view)>& put) : put_(put) {
        // The extra room takes what is added past kPiece before the next Spill.
        buffer_.reserve(kPiece + 256);
    }

    void Add(std::string_view text) {
        buffer_ += text;
        Spill();
    }
    void AddNumber(size_t number) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        // Digits are not spilled here; the Add that follows them does it.
        buffer_.append(digits, end);
    }
    // A JSON string of local-code-page text.
    void AddString(std::string_view local) {
        scratch_.assign(local);
        AppendJsonString(LocalToUtf8(scratch_), buffer_);
        Spill();
    }
    // Hands on what is left; false once put refused a piece.
    bool Finish() {
        // Once put has refused a piece, later pieces are dropped rather than handed on.
        if (ok_ && !buffer_.empty()) ok_ = put_(buffer_);
        buffer_.clear();
        return ok_;
    }
    bool ok() const { return ok_; }

  private:
    static constexpr size_t kPiece = size_t{1} << 16;

    void Spill() {
        if (buffer_.size() < kPiece) return;
        if (ok_) ok_ = put_(buffer_);
        // The buffer is emptied even after a refusal, so the memory it holds stays bounded.
        buffer_.clear();
    }

    // put_ is held by reference, so the writer must not outlive the caller's function.
    const std::function<bool(std::string_view)>& put_;
    std::string buffer_;
    ByteString scratch_;
    bool ok_ = true;
};

}  // namespace

bool WriteChangeReport(std::string_view source, std::string_view result, const ChangeList& changes,
                       const std::function<bool(std::string_view)>& put) {
    ReportWriter out(put);
    CharacterCursor in_source(source);
    CharacterCursor in_result(result);
    out.Add("{\"changes\":[");
    bool first = true;
    for (const TextChange& b : changes) {
        // A refusal is seen at the next change, and the report is left unfinished.
        if (!out.ok()) return false;
        out.Add(first ? "{\"source\":[" : ",{\"source\":[");
        first = false;
        out.AddNumber(in_source.At(b.source_begin));
        out.Add(",");
        out.AddNumber(in_source.At(b.source_end));
        out.Add("],\"result\":[");
        out.AddNumber(in_result.At(b.result_begin));
        out.Add(",");
        out.AddNumber(in_result.At(b.result_end));
        out.Add("],\"from\":");
        // The passages are cut from the texts by byte offsets; only the ranges are given in
        // characters.
        out.AddString(source.substr(b.source_begin, b.source_end - b.source_begin));
        out.Add(",\"to\":");
        out.AddString(result.substr(b.result_begin, b.result_end - b.result_begin));
        out.Add("}");
    }
    // The figures as the JSON library writes them (the rate's shortest decimal form).
    const ChangeFigures figures = FiguresOf(result, changes);
    Json tail = Json::object();
    tail["count"] = figures.count;
    // For example, 0.123456 becomes 1234.56, rounds to 1235 and gives 0.1235.
    tail["rate"] = std::round(figures.rate * 10000) / 10000;
    out.Add("],");
    // dump() gives {"count":N,"rate":R}. Dropping its opening brace lets these fields continue the
    // report's object, and its closing brace closes the report.
    out.Add(std::string_view(tail.dump()).substr(1));
    return out.Finish();
}

std::string ChangeReportJson(std::string_view source, std::string_view result,
                             const ChangeList& changes) {
    std::string report;
    // This callback accepts every piece, so the returned flag is not needed.
    WriteChangeReport(source, result, changes, [&report](std::string_view piece) {
        report += piece;
        return true;
    });
    return report;
}

}  // namespace verdane
