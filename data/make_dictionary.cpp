// Builds the shipped dictionary from a word list of lines "head,replacement" (UTF-8):
// table jinyici (benci, jinyici, bzdy = 0), rows in file order, a unique index on benci so that
// a second pair for a head word is refused (the first in file order stays). Pairs that the
// review lists (lines "head<TAB>replacement<TAB>rule", "#" starts a comment) are left out.
//
//   make_dictionary SYNONYMS.txt OUT.db [REVIEW.tsv]
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <utility>

namespace {

bool Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::cerr << "make_dictionary: " << (message ? message : "error") << " in: " << sql << "\n";
    sqlite3_free(message);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: make_dictionary SYNONYMS.txt OUT.db [REVIEW.tsv]\n";
        return 2;
    }
    std::set<std::pair<std::string, std::string>> flagged;
    if (argc == 4) {
        std::ifstream review(argv[3], std::ios::binary);
        if (!review) {
            std::cerr << "make_dictionary: cannot read " << argv[3] << "\n";
            return 1;
        }
        std::string row;
        while (std::getline(review, row)) {
            if (row.empty() || row[0] == '#') continue;
            const size_t tab = row.find('\t');
            const size_t rule = row.find('\t', tab + 1);
            if (tab == std::string::npos || rule == std::string::npos) {
                std::cerr << "make_dictionary: " << argv[3] << ": not head<TAB>replacement<TAB>rule\n";
                return 1;
            }
            flagged.emplace(row.substr(0, tab), row.substr(tab + 1, rule - tab - 1));
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "make_dictionary: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::remove(argv[2]);
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK) {
        std::cerr << "make_dictionary: cannot create " << argv[2] << "\n";
        return 1;
    }
    bool ok = Exec(db,
                   "create table jinyici (benci TEXT, jinyici TEXT, bzdy INTEGER);"
                   "create unique index jinyici_benci on jinyici(benci);"
                   "begin;");
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "insert or ignore into jinyici values(?,?,0)", -1, &insert,
                                  nullptr) == SQLITE_OK;
    int lines = 0, rows = 0, left_out = 0;
    std::string line;
    while (ok && std::getline(in, line)) {
        ++lines;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t comma = line.find(',');
        if (comma == std::string::npos || comma == 0 || comma + 1 == line.size()) {
            std::cerr << "make_dictionary: line " << lines << " is not head,replacement\n";
            ok = false;
            break;
        }
        if (flagged.count({line.substr(0, comma), line.substr(comma + 1)}) > 0) {
            ++left_out;
            continue;
        }
        sqlite3_bind_text(insert, 1, line.data(), static_cast<int>(comma), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, line.data() + comma + 1,
                          static_cast<int>(line.size() - comma - 1), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        rows += sqlite3_changes(db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "commit;");
    sqlite3_close(db);
    if (!ok) {
        std::remove(argv[2]);
        return 1;
    }
    std::cout << "make_dictionary: " << rows << " pairs from " << lines << " lines, " << left_out
              << " left out by the review\n";
    return 0;
}
