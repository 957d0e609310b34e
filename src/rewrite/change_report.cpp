#include "rewrite/change_report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace verdane {
namespace {

// Counts the characters of a text up to offsets that never go back.
class CharacterCursor {
  public:
    explicit CharacterCursor(std::string_view text) : text_(text) {}

    // The number of characters that start before offset.
    size_t At(size_t offset) {
        while (pos_ < offset && pos_ < text_.size()) {
            pos_ += LocalCharLength(text_, pos_);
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
                                          const std::vector<TextChange>& changes) {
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
    if (result_characters > 0)
        f.rate = static_cast<double>(changed_characters) / static_cast<double>(result_characters);
    return f;
}

ChangeFigures FiguresOf(const std::vector<CharacterChange>& changes, size_t result_characters) {
    size_t changed = 0;
    for (const CharacterChange& c : changes) changed += c.result_end - c.result_begin;
    return FiguresOf(changes.size(), changed, result_characters);
}

ChangeFigures FiguresOf(std::string_view result, const std::vector<TextChange>& changes) {
    CharacterCursor in_result(result);
    size_t changed = 0;
    for (const TextChange& c : changes) {
        const size_t begin = in_result.At(c.result_begin);
        changed += in_result.At(c.result_end) - begin;
    }
    return FiguresOf(changes.size(), changed, CountCharacters(result));
}

std::string SummaryLine(const ChangeFigures& figures) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", figures.rate * 100);
    return "替换 " + std::to_string(figures.count) + " 处，改写率 " + rate + "%";
}

std::string ChangeReportJson(std::string_view source, std::string_view result,
                             const std::vector<TextChange>& changes) {
    using Json = nlohmann::ordered_json;
    const std::vector<CharacterChange> in_characters = ToCharacters(source, result, changes);
    Json list = Json::array();
    for (size_t i = 0; i < changes.size(); ++i) {
        const TextChange& b = changes[i];
        const CharacterChange& c = in_characters[i];
        Json entry = Json::object();
        entry["source"] = {c.source_begin, c.source_end};
        entry["result"] = {c.result_begin, c.result_end};
        entry["from"] =
            LocalToUtf8(ByteString(source.substr(b.source_begin, b.source_end - b.source_begin)));
        entry["to"] =
            LocalToUtf8(ByteString(result.substr(b.result_begin, b.result_end - b.result_begin)));
        list.push_back(std::move(entry));
    }
    const ChangeFigures figures = FiguresOf(result, changes);
    Json report = Json::object();
    report["changes"] = std::move(list);
    report["count"] = figures.count;
    report["rate"] = std::round(figures.rate * 10000) / 10000;
    return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace verdane
