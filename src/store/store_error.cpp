/*
 * Turns a StoreError into a StoreFailure category and then into the Chinese text shown to the
 * user. ClassifyFailure checks the store's own refusal flag first, then SQLite's extended code,
 * then the primary code; FailureCause and the three message builders all go through it, so a new
 * category needs a case both there and in FailureCause.
 */
#include "store/store_error.h"

#include <sqlite3.h>

#include <cerrno>

#include "base/messages.h"

namespace verdane {
namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const ByteString& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool IsStorableWord(std::string_view word) {
    // An empty word is refused as well as one holding CR or LF.
    return !word.empty() && word.find_first_of("\r\n") == std::string_view::npos;
}

StoreError RefusedWordError() {
    StoreError error;
    error.code = SQLITE_CONSTRAINT;
    error.extended_code = SQLITE_CONSTRAINT_CHECK;
    error.text = "empty word or line break";
    // word_refused makes ClassifyFailure answer EmptyWord before reading the codes, which on their
    // own would classify this as Other.
    error.word_refused = true;
    return error;
}

StoreFailure ClassifyFailure(const StoreError& error) {
    if (error.word_refused) return StoreFailure::EmptyWord;
    // Extended codes come first so that a unique or primary key violation is told apart from other
    // constraint failures, which reach the default case below and become Other.
    switch (error.extended_code) {
        case SQLITE_OK:
            return StoreFailure::None;
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            return StoreFailure::Duplicate;
        default:
            break;
    }
    switch (error.code) {
        case SQLITE_OK:
            return StoreFailure::None;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreFailure::Busy;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return StoreFailure::ReadOnly;
        case SQLITE_FULL:
            return StoreFailure::DiskFull;
        case SQLITE_IOERR:
            // An I/O error whose errno is ENOSPC is reported as a full disk rather than a disk
            // fault.
            return error.system_errno == ENOSPC ? StoreFailure::DiskFull : StoreFailure::IoError;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_SCHEMA:
            return StoreFailure::NotADictionary;
        case SQLITE_CANTOPEN:
            return StoreFailure::CannotOpen;
        case SQLITE_ERROR:
            // A file without the dictionary's table or columns.
            if (StartsWith(error.text, "no such table") ||
                StartsWith(error.text, "no such column") ||
                error.text.find("has no column named") != ByteString::npos) {
                return StoreFailure::NotADictionary;
            }
            return StoreFailure::Other;
        default:
            return StoreFailure::Other;
    }
}

ByteString FailureCause(const StoreError& error) {
    const char* text = nullptr;
    switch (ClassifyFailure(error)) {
        case StoreFailure::None:
            return {};
        case StoreFailure::Duplicate:
            text = "词库中已有这个本词";
            break;
        case StoreFailure::Busy:
            text = "词库文件正被其他程序使用，请稍后再试";
            break;
        case StoreFailure::ReadOnly:
            text = "词库文件不可写入（只读文件或没有权限）";
            break;
        case StoreFailure::DiskFull:
            text = "磁盘空间不足";
            break;
        case StoreFailure::IoError:
            // Without an errno, SQLite's message, already in the local code page, goes in the
            // brackets instead.
            return Utf8ToLocal("读写词库文件时磁盘出错（") +
                   (error.system_errno ? SystemErrorText(error.system_errno) : error.text) +
                   Utf8ToLocal("）");
        case StoreFailure::NotADictionary:
            text = "词库文件已损坏或不是词库";
            break;
        case StoreFailure::EmptyWord:
            text = "词语不能为空，也不能含有换行";
            break;
        case StoreFailure::CannotOpen:
            return Utf8ToLocal("无法打开词库文件") +
                   (error.system_errno ? Utf8ToLocal("（") + SystemErrorText(error.system_errno) +
                                             Utf8ToLocal("）")
                                       : ByteString());
        case StoreFailure::Other:
            return Utf8ToLocal("词库不能完成这项操作（SQLite：") + error.text + Utf8ToLocal("）");
    }
    // Only the cases that break reach here, each having put a UTF-8 literal in text.
    return Utf8ToLocal(text);
}

ByteString ReadFailureMessage(const StoreError& error) {
    return Utf8ToLocal("无法读取词库：") + FailureCause(error);
}

ByteString AddFailureMessage(const StoreError& error) {
    if (ClassifyFailure(error) == StoreFailure::Duplicate) {
        // A duplicate gets a full sentence of its own instead of the prefix and cause.
        return Utf8ToLocal("数据库中已有本词的近义词，不能再添加了！");
    }
    return Utf8ToLocal("无法添加：") + FailureCause(error);
}

ByteString RemoveFailureMessage(const StoreError& error) {
    return Utf8ToLocal("无法删除：") + FailureCause(error);
}

}  // namespace verdane
