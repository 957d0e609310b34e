#include "store/protected_words.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/connection.h"
#include "support/dictionary_fixture.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using ProtectedWordStoreTest = testing::SmallDictionaryTest;

std::vector<ByteString> L(std::initializer_list<const char*> utf8) {
    std::vector<ByteString> words;
    for (const char* w : utf8) words.push_back(Utf8ToLocal(w));
    return words;
}

TEST_F(ProtectedWordStoreTest, AbsentTableHasNoWordsAndTheFirstAddCreatesIt) {
    ProtectedWordStore store(db_);
    std::vector<ByteString> words = L({"stale"});
    ASSERT_TRUE(store.List(words));
    EXPECT_TRUE(words.empty());
    size_t removed = 9;
    ASSERT_TRUE(store.Remove(L({"古城"}), &removed));
    EXPECT_EQ(removed, 0u);

    size_t added = 0;
    ASSERT_TRUE(store.Add(L({"古城", "", "Verdane", "古城"}), &added));
    EXPECT_EQ(added, 2u);  // the empty word and the second 古城 are skipped
    ASSERT_TRUE(store.Add(L({"Verdane", "美丽"}), &added));
    EXPECT_EQ(added, 1u);
    ASSERT_TRUE(store.List(words));
    EXPECT_EQ(words, L({"古城", "Verdane", "美丽"}));

    ASSERT_TRUE(store.Remove(L({"Verdane", "不在表里"}), &removed));
    EXPECT_EQ(removed, 1u);
    ASSERT_TRUE(store.List(words));
    EXPECT_EQ(words, L({"古城", "美丽"}));

    // The table is the dictionary's own, in UTF-8 like the pairs, beside jinyici.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(handle, "select ci from baohuci order by rowid", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "古城");
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
}

TEST_F(ProtectedWordStoreTest, FailuresKeepNothingAndSayWhy) {
    ProtectedWordStore store(db_);
    ASSERT_TRUE(store.Add(L({"古城"})));
    const int saved_timeout = BusyTimeoutMs();
    SetBusyTimeoutMs(50);
    {
        // Another program holds the write lock: nothing is added, and the cause is the lock.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
        size_t added = 7;
        EXPECT_FALSE(store.Add(L({"美丽"}), &added));
        EXPECT_EQ(added, 0u);
        EXPECT_EQ(ClassifyFailure(store.error()), StoreFailure::Busy);
        EXPECT_FALSE(store.Remove(L({"古城"})));
        EXPECT_EQ(ClassifyFailure(store.error()), StoreFailure::Busy);
        sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    SetBusyTimeoutMs(saved_timeout);
    std::vector<ByteString> words;
    ASSERT_TRUE(store.List(words));
    EXPECT_EQ(words, L({"古城"}));

    // A missing file is never created; a file that is no database is reported, not taken for
    // one without words.
    ProtectedWordStore missing(dir_.File("missing.db"));
    EXPECT_FALSE(missing.List(words));
    EXPECT_EQ(ClassifyFailure(missing.error()), StoreFailure::CannotOpen);
    EXPECT_FALSE(missing.Add(L({"古城"})));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.db")));
    testing::WriteFile(dir_.File("text.db"), std::string(4096, 'x'));
    ProtectedWordStore text(dir_.File("text.db"));
    EXPECT_FALSE(text.List(words));
    EXPECT_EQ(ClassifyFailure(text.error()), StoreFailure::NotADictionary);
}

}  // namespace
}  // namespace verdane
