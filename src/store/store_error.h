// What a failed dictionary open or statement reports, and the words the program tells the user.
#pragma once

#include <string_view>

#include "base/codepage.h"

namespace verdane {

// SQLite's account of one open or statement.
struct StoreError {
    int code = 0;               // primary result code; 0 (SQLITE_OK) when nothing failed
    int extended_code = 0;      // extended result code
    int system_errno = 0;       // the errno behind a failed open or I/O error, 0 when none
    ByteString text;            // SQLite's message in the local code page; may be empty
    bool word_refused = false;  // the store refused a word before running anything (see below)

    bool failed() const { return code != 0; }
};

// What kind of failure a StoreError is, as a user would tell it.
enum class StoreFailure {
    None,            // nothing failed
    Duplicate,       // the head word already has a pair: a unique index refused the row
    Busy,            // another program held the file locked for longer than the busy timeout
    ReadOnly,        // the file, its folder or the file system cannot be written
    DiskFull,        // no space left on the disk
    IoError,         // the disk or the file system reported an error
    NotADictionary,  // damaged, not an SQLite file, or without table jinyici and its columns
    CannotOpen,      // the file is missing or cannot be opened
    EmptyWord,       // a word to store is empty or holds a line break
    Other,
};

StoreFailure ClassifyFailure(const StoreError& error);

// Whether word may be stored (a head word, a replacement, a protected word): not empty and
// without a line break (CR or LF). Every write of the store refuses other words, before it
// runs anything, with RefusedWordError().
bool IsStorableWord(std::string_view word);
StoreError RefusedWordError();

// The cause of a failure in Chinese, local code page, for example "词库文件正被其他程序使用，
// 请稍后再试"; SQLite's own text comes only in brackets after a Chinese cause.
ByteString FailureCause(const StoreError& error);

// "无法读取词库：<cause>", for a failed load or query.
ByteString ReadFailureMessage(const StoreError& error);

// What to tell the user after adding a pair failed: "数据库中已有本词的近义词，不能再添加了！" when
// the dictionary refused a second pair for the head word, "无法添加：<cause>" for any other
// failure.
ByteString AddFailureMessage(const StoreError& error);

// "无法删除：<cause>", after removing failed.
ByteString RemoveFailureMessage(const StoreError& error);

}  // namespace verdane
