#include "store/synonym_dictionary.h"

#include "base/program_folder.h"
#include "store/database.h"

namespace verdane {
namespace {

std::string g_dictionary_file;  // as the file system spells it; empty: dzall.db beside the program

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
    db.SetFilePath(g_dictionary_file);
}

void SynonymDictionary::SetDictionaryFile(const std::string& file) { g_dictionary_file = file; }

std::string SynonymDictionary::DictionaryFile() {
    return g_dictionary_file.empty() ? ExecutableDirectory() + "/dzall.db" : g_dictionary_file;
}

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
    WordPairs pairs;
    LoadPairs(mode, pairs);
    return pairs;
}

bool SynonymDictionary::LoadPairs(ReplacementMode mode, WordPairs& pairs) {
    SelectDictionary();
    TableRows rows;
    const bool ok = Database::Instance().GetTable(ModeStatement(mode), rows);
    FillPairs(rows, pairs);
    return ok;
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
