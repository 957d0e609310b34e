// The command line end to end: the real verdane-cli binary on the golden cases and on the
// sample article with the shipped dictionary.
#include <gtest/gtest.h>

#include <sstream>

#include "base/codepage.h"
#include "cli_runner.h"
#include "support/test_support.h"

namespace verdane {
namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    return fields;
}

struct GoldenCase {
    std::string id, mode, input, expected;
};

TEST(GoldenTest, RewriteCasesThroughTheBinary) {
    testing::TempDir dir;
    std::string sql =
        "create table jinyici (benci TEXT, jinyici TEXT, bzdy INTEGER);"
        "create unique index jinyici_benci on jinyici(benci);";
    std::vector<GoldenCase> cases;
    std::stringstream file(testing::ReadFile(VERDANE_FIXTURES_DIR "/cli_golden.txt"));
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = SplitTabs(line);
        if (f[0] == "pair") {
            ASSERT_EQ(f.size(), 4u) << line;
            sql += "insert into jinyici values('" + f[1] + "','" + f[2] + "'," + f[3] + ");";
        } else {
            ASSERT_EQ(f.size(), 5u) << line;
            cases.push_back({f[1], f[2], Unescape(f[3]), Unescape(f[4])});
        }
    }
    ASSERT_GE(cases.size(), 10u);
    const std::string db = dir.File("golden.db");
    testing::MakeDatabase(db, sql);
    for (const GoldenCase& c : cases) {
        testing::WriteFile(dir.File("in.txt"), c.input);
        const RunResult r = RunCli({"--db", db, "rewrite", "--mode", c.mode, dir.File("in.txt")});
        EXPECT_EQ(r.status, 0) << c.id << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.id;
    }
}

// The sample article with the shipped dictionary: the output is pinned in the fixtures.
TEST(GoldenTest, SampleArticleWithTheShippedDictionary) {
    for (const char* mode : {"4", "2"}) {
        const RunResult r = RunCli({"--db", VERDANE_SHIPPED_DB, "rewrite", "--mode", mode,
                                    VERDANE_EXAMPLES_DIR "/article.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, testing::ReadFile(std::string(VERDANE_FIXTURES_DIR "/article.mode") +
                                           mode + ".txt"))
            << "mode " << mode;
    }
}

}  // namespace
}  // namespace verdane
