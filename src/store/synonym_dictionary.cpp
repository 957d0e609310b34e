#include "store/synonym_dictionary.h"

#include "base/program_folder.h"
#include "store/database.h"

namespace verdane {
namespace {

ByteString g_dictionary_file;  // empty: dzall.db in the program folder

void FillPairs(const TableRows& rows, WordPairs& pairs) {
    pairs.clear();
    pairs.reserve(rows.size());
    for (const TableRow& row : rows) {
        if (row.size() >= 2) pairs.push_back({row[0], row[1]});
    }
}

}  // namespace

ByteString SynonymDictionary::ProgramDirectory() { return Utf8ToLocal(ExecutableDirectory()); }

void SynonymDictionary::SelectDictionary() {
    Database& db = Database::Instance();
    if (g_dictionary_file.empty()) {
        db.SetName("dzall.db");
        db.SetDirectory(ProgramDirectory());
        return;
    }
    const size_t slash = g_dictionary_file.rfind('/');
    if (slash == ByteString::npos) {
        db.SetName(g_dictionary_file);
    } else {
        db.SetName(g_dictionary_file.substr(slash + 1));
        db.SetDirectory(g_dictionary_file.substr(0, slash + 1));
    }
}

void SynonymDictionary::SetDictionaryFile(const ByteString& path) { g_dictionary_file = path; }

const char* SynonymDictionary::ModeStatement(ReplacementMode mode) {
    switch (mode) {
        case ReplacementMode::Custom:
            return "select benci,jinyici from jinyici where bzdy=1";
        case ReplacementMode::Length2:
            return "select benci,jinyici from jinyici where length(benci) >=2 and "
                   "length(jinyici) >=2";
        case ReplacementMode::Length3:
            return "select benci,jinyici from jinyici where length(benci) >=3";
        case ReplacementMode::Length4:
            return "select benci,jinyici from jinyici where length(benci) >=4";
    }
    return "";
}

WordPairs SynonymDictionary::LoadPairs(ReplacementMode mode) {
    SelectDictionary();
    TableRows rows;
    Database::Instance().GetTable(ModeStatement(mode), rows);
    WordPairs pairs;
    FillPairs(rows, pairs);
    return pairs;
}

bool SynonymDictionary::FindCustomPairs(const ByteString& ending, WordPairs& pairs) {
    SelectDictionary();
    TableRows rows;
    const bool ok = Database::Instance().GetTable(
        "select benci,jinyici from jinyici where bzdy=1 and benci like '%' || ?", {ending}, rows);
    FillPairs(rows, pairs);
    return ok;
}

bool SynonymDictionary::AddCustomPair(const ByteString& head, const ByteString& replacement) {
    SelectDictionary();
    return Database::Instance().Execute("insert into jinyici(benci,jinyici,bzdy) values(?,?,1)",
                                        {head, replacement});
}

}  // namespace verdane
