// The system's own dialogs: its message box and its file-open dialog, with answers that tests
// give in advance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "toolkit/win_defs.h"

namespace verdane {

// The system message box over owner (may be null) with an OK button; texts in the local code
// page. Returns IDOK once the user has closed it.
int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType = MB_OK);

inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

struct OPENFILENAMEA {
    DWORD lStructSize = 88;
    HWND hwndOwner = nullptr;
    // Pairs of description and pattern, each ending with a zero byte, the list with two.
    const char* lpstrFilter = nullptr;
    DWORD nFilterIndex = 0;  // 1-based; 0 is the first
    // Receives the chosen file's path, or with several files the folder followed by the file
    // names, each ending with a zero byte and the list with two. Paths are in the file
    // system's own bytes.
    char* lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    const char* lpstrInitialDir = nullptr;
    const char* lpstrTitle = nullptr;  // local code page
    DWORD Flags = 0;
    const char* lpstrDefExt = nullptr;
};

// The file-open dialog. True when the user chose a file whose path fits lpstrFile; then,
// unless OFN_NOCHANGEDIR is set, the process's current directory becomes the file's folder.
bool GetOpenFileNameA(OPENFILENAMEA* ofn);

// A pop-up menu of items (local code page) at the screen point pt over owner (may be null).
// Returns the index of the item the user chose, -1 when the menu was closed without a choice.
int TrackPopupMenuA(HWND owner, POINT pt, const std::vector<ByteString>& items);

// A small modal dialog over owner with a title and one line of text for each label, filled
// with texts. True when the user confirmed; texts then hold what the user left in the lines.
bool InputTextsDialog(HWND owner, const ByteString& title, const std::vector<ByteString>& labels,
                      std::vector<ByteString>& texts);

// Makes Qt's own windows and texts speak Simplified Chinese, whatever the user's locale: the
// file dialog, the system message box's buttons, the edit boxes' built-in texts. Loads Qt's
// zh_CN catalogue (qt_zh_CN.qm from the Debian package qt6-translations-l10n, in Qt's
// translations folder) into the application and makes zh_CN the default locale. Call it once
// right after the QApplication is made and before any window is created. Returns false, and
// changes nothing, when there is no application object or the catalogue cannot be loaded
// (Qt's windows then stay in English). Calling it again does nothing more.
bool InstallChineseQtTranslations();

namespace testing {

struct SystemBoxRecord {
    HWND owner = nullptr;
    ByteString text;
    ByteString caption;
    UINT type = 0;
};
// While sink is set, MessageBoxA shows nothing: it appends what it would show and returns
// IDOK. Null shows the real box again.
void RecordSystemMessageBoxes(std::vector<SystemBoxRecord>* sink);

struct FileDialogRecord {
    ByteString title;
    std::vector<std::string> filters;  // "description (pattern)"
    std::string initial_dir;
    DWORD flags = 0;
};
// The next GetOpenFileNameA shows nothing and answers as if the user chose paths (none: the
// user cancels; several: as chosen together with OFN_ALLOWMULTISELECT). What it would have
// shown goes to *shown when given. Only that one call is answered; a later one shows the
// real dialog again unless answered as well.
void AnswerNextOpenFileDialog(std::vector<std::string> paths, FileDialogRecord* shown = nullptr);

// The next TrackPopupMenuA shows nothing and answers index; the items it would have shown go
// to *shown when given.
void AnswerNextPopupMenu(int index, std::vector<ByteString>* shown = nullptr);

// The next InputTextsDialog shows nothing: with texts it answers as if the user typed them
// and confirmed, without it as if the user cancelled. What it would have shown (the texts it
// was filled with) goes to *shown when given.
void AnswerNextInputDialog(std::optional<std::vector<ByteString>> texts,
                           std::vector<ByteString>* shown = nullptr);

}  // namespace testing
}  // namespace verdane
