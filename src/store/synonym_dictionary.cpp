#include "store/synonym_dictionary.h"

#include <sys/stat.h>

#include "base/program_folder.h"
#include "store/database.h"
#include "store/pair_table.h"
#include "store/store_error.h"
#include "store/switched_off_pairs.h"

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

// A column's text as the file holds it (UTF-8); empty for NULL.
std::string_view ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string_view();
}

// The file's state from its header (read under the load's lock) and its file system entry.
std::optional<DictionaryState> StateOf(const ByteString& path, std::string_view header) {
    // A database header: 16 bytes of magic text; bytes 18 and 19 are 2 for a write-ahead log;
    // bytes 24 to 27 the change counter, big-endian.
    if (header.size() < 28 || header.compare(0, 16, std::string_view("SQLite format 3\0", 16)) != 0)
        return std::nullopt;
    if (header[18] != 1 || header[19] != 1) return std::nullopt;
    struct stat st {};
    if (stat(LocalToUtf8(path).c_str(), &st) != 0) return std::nullopt;
    DictionaryState state;
    state.path = path;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = st.st_size;
    state.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    for (int i = 24; i < 28; ++i)
        state.change_counter = state.change_counter << 8 | static_cast<uint8_t>(header[i]);
    return state;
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
    std::optional<DictionaryState> state;
    return LoadPairsUnlessUnchanged(mode, std::nullopt, pairs, state) != LoadOutcome::Failed;
}

namespace {

// A row's pair (its two columns, in UTF-8) added to pairs, in the local code page.
void AddRow(WordPairs& pairs, std::string_view head, std::string_view replacement) {
    WordPair& pair = pairs.emplace_back();
    AppendUtf8AsLocal(head, pair.head);
    AppendUtf8AsLocal(replacement, pair.replacement);
}
void AddRow(PairTable& pairs, std::string_view head, std::string_view replacement) {
    pairs.AddUtf8(head, replacement);
}

// Room for about as many pairs as a file of this size holds, so the pairs are not moved while
// they come in; what is not filled is never touched.
void ReserveFor(WordPairs& pairs, size_t file_size) { pairs.reserve(file_size / 32); }
void ReserveFor(PairTable& pairs, size_t file_size) {
    // The file's text, in UTF-8, takes at least as many bytes as in the local code page.
    pairs.Reserve(file_size / 32, file_size);
}

// The pairs the user switched off, left out of every load. False, with Database's error records
// telling why, when they cannot be read.
bool ReadSwitchedOff(SwitchedOffSet& off) {
    StoreError error;
    if (off.Read(SynonymDictionary::DictionaryFile(), &error)) return true;
    Database::RecordFailure(error);
    return false;
}

// Loads the mode's pairs into pairs (WordPairs or a PairTable), unless the file is still in
// state *known; switched-off pairs are left out.
template <class Pairs>
SynonymDictionary::LoadOutcome LoadUnlessUnchanged(ReplacementMode mode,
                                                   const std::optional<DictionaryState>& known,
                                                   Pairs& pairs,
                                                   std::optional<DictionaryState>& state) {
    SynonymDictionary::SelectDictionary();
    Database& db = Database::Instance();
    state.reset();
    pairs.clear();
    // Read before the rows' read transaction, never inside it: a second connection asking for a
    // read lock while this one holds one would wait on a writer that waits on this connection.
    SwitchedOffSet off;
    if (!ReadSwitchedOff(off)) return SynonymDictionary::LoadOutcome::Failed;
    // One statement, stepped row by row; the values go straight into the pairs.
    const auto visit = [&pairs, &off](sqlite3_stmt* stmt) {
        if (sqlite3_column_count(stmt) < 2) return;
        const std::string_view head = ColumnText(stmt, 0);
        const std::string_view replacement = ColumnText(stmt, 1);
        if (!off.Contains(head, replacement)) AddRow(pairs, head, replacement);
    };
    const auto unchanged = [&](std::string_view header) {
        state = StateOf(db.path(), header);
        if (known && state && *state == *known) return true;
        if (state) ReserveFor(pairs, static_cast<size_t>(state->size));
        return false;
    };
    bool ran = false;
    if (!db.ReadRows(SynonymDictionary::ModeStatement(mode), visit, unchanged, &ran)) {
        pairs.clear();
        state.reset();
        return SynonymDictionary::LoadOutcome::Failed;
    }
    return ran ? SynonymDictionary::LoadOutcome::Loaded : SynonymDictionary::LoadOutcome::Unchanged;
}

}  // namespace

SynonymDictionary::LoadOutcome SynonymDictionary::LoadPairsUnlessUnchanged(
    ReplacementMode mode, const std::optional<DictionaryState>& known, WordPairs& pairs,
    std::optional<DictionaryState>& state) {
    return LoadUnlessUnchanged(mode, known, pairs, state);
}

bool SynonymDictionary::LoadPairs(ReplacementMode mode, PairTable& pairs) {
    std::optional<DictionaryState> state;
    return LoadPairsUnlessUnchanged(mode, std::nullopt, pairs, state) != LoadOutcome::Failed;
}

SynonymDictionary::LoadOutcome SynonymDictionary::LoadPairsUnlessUnchanged(
    ReplacementMode mode, const std::optional<DictionaryState>& known, PairTable& pairs,
    std::optional<DictionaryState>& state) {
    return LoadUnlessUnchanged(mode, known, pairs, state);
}

bool SynonymDictionary::VisitPairs(ReplacementMode mode, const PairVisitor& visit) {
    SelectDictionary();
    SwitchedOffSet off;
    if (!ReadSwitchedOff(off)) return false;
    return Database::Instance().ReadRows(ModeStatement(mode), [&](sqlite3_stmt* stmt) {
        if (sqlite3_column_count(stmt) < 2) return;
        const std::string_view head = ColumnText(stmt, 0), replacement = ColumnText(stmt, 1);
        if (!off.Contains(head, replacement)) visit(head, replacement);
    });
}

bool SynonymDictionary::HasPair(const WordPair& pair, bool* found) {
    SelectDictionary();
    TableRows rows;
    const bool ok = Database::Instance().GetTable(
        "select 1 from jinyici where benci=? and jinyici=?", {pair.head, pair.replacement}, rows);
    *found = ok && !rows.empty();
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

namespace {
constexpr const char* kAddCustomPair = "insert into jinyici(benci,jinyici,bzdy) values(?,?,1)";
}  // namespace

bool SynonymDictionary::AddCustomPair(const ByteString& head, const ByteString& replacement) {
    SelectDictionary();
    if (!IsStorableWord(head) || !IsStorableWord(replacement)) {
        Database::RecordFailure(RefusedWordError());
        return false;
    }
    return Database::Instance().Execute(kAddCustomPair, {head, replacement});
}

bool SynonymDictionary::RemoveCustomPair(const ByteString& head, bool* removed) {
    SelectDictionary();
    TableRows rows;
    const bool ok = Database::Instance().GetTable(
        "delete from jinyici where bzdy=1 and benci=? returning benci", {head}, rows);
    *removed = ok && !rows.empty();
    return ok;
}

bool SynonymDictionary::ChangeCustomPair(const ByteString& old_head, const WordPair& pair,
                                         bool* found) {
    SelectDictionary();
    TableRows rows;
    const bool ok = Database::Instance().GetTable(
        "update jinyici set benci=?,jinyici=? where bzdy=1 and benci=? returning benci",
        {pair.head, pair.replacement, old_head}, rows);
    *found = ok && !rows.empty();
    return ok;
}

}  // namespace verdane
