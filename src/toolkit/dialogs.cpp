/*
 * Puts Qt dialogs behind Win32-style calls for the message box, the file-open dialog, a pop-up
 * menu and a text-input form, converting texts between the local code page and Qt. Each call first
 * looks for a canned answer that the testing functions stored in a function-local static. A file,
 * menu or input answer serves one call and is cleared by it, while the message-box sink stays
 * until it is set to null. Without an answer the real dialog runs modally over the widget behind
 * the owner handle.
 */
#include "toolkit/dialogs.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/qt_text.h"
#include "toolkit/window.h"

namespace verdane {
namespace {

QString ToQt(const char* local) { return local ? verdane::ToQt(ByteString(local)) : QString(); }

// Returns the pointer by reference so that RecordSystemMessageBoxes can set and clear it in place.
std::vector<testing::SystemBoxRecord>*& BoxSink() {
    static std::vector<testing::SystemBoxRecord>* sink = nullptr;
    return sink;
}

struct FileAnswer {
    std::vector<std::string> paths;
    testing::FileDialogRecord* shown = nullptr;
};

std::optional<FileAnswer>& NextFileAnswer() {
    static std::optional<FileAnswer> answer;
    return answer;
}

struct MenuAnswer {
    int index = -1;
    std::vector<ByteString>* shown = nullptr;
};

std::optional<MenuAnswer>& NextMenuAnswer() {
    static std::optional<MenuAnswer> answer;
    return answer;
}

struct InputAnswer {
    std::optional<std::vector<ByteString>> texts;
    std::vector<ByteString>* shown = nullptr;
};

std::optional<InputAnswer>& NextInputAnswer() {
    static std::optional<InputAnswer> answer;
    return answer;
}

// Walks the zero-separated pairs up to the empty string that ends the list:
// "Text\0*.txt;*.log\0\0" gives "Text (*.txt *.log)". Only the description is converted from the
// local code page. A description with no pattern after it gives an empty pattern and ends the
// walk.
std::vector<std::string> ParseFilter(const char* filter) {
    std::vector<std::string> out;
    if (!filter) return out;
    const char* p = filter;
    while (*p) {
        std::string description = p;
        p += description.size() + 1;
        std::string pattern = p;
        if (*p) p += pattern.size() + 1;
        // Several patterns: ";" between them here, a space in the dialog's filter.
        std::replace(pattern.begin(), pattern.end(), ';', ' ');
        out.push_back(LocalToUtf8(description) + " (" + pattern + ")");
    }
    return out;
}

}  // namespace

int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType) {
    // With a sink set no box appears, and null texts are recorded as empty.
    if (auto* sink = BoxSink()) {
        sink->push_back({hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "", uType});
        return IDOK;
    }
    // uType is only recorded; the real box is an information box with one OK button.
    QMessageBox box(QMessageBox::Information, ToQt(lpCaption), ToQt(lpText), QMessageBox::Ok,
                    WidgetFromHandle(hWnd));
    box.exec();
    return IDOK;
}

bool GetOpenFileNameA(OPENFILENAMEA* ofn) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return false;
    const std::vector<std::string> filters = ParseFilter(ofn->lpstrFilter);
    const std::string initial = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
    std::vector<std::string> chosen;
    if (std::optional<FileAnswer>& answer = NextFileAnswer()) {
        if (answer->shown) {
            *answer->shown = {ofn->lpstrTitle ? ofn->lpstrTitle : "", filters, initial, ofn->Flags};
        }
        chosen = answer->paths;
        // Clearing the answer before going on makes it serve just this call; empty paths act as a
        // cancel.
        answer.reset();
    } else {
        QStringList name_filters;
        for (const std::string& f : filters) name_filters << QString::fromStdString(f);
        QFileDialog dialog(WidgetFromHandle(ofn->hwndOwner), ToQt(ofn->lpstrTitle),
                           QString::fromStdString(initial));
        dialog.setNameFilters(name_filters);
        // nFilterIndex is 1-based, with 0 taken as the first: 2 selects filters[1], and an index
        // past the list leaves Qt's default filter.
        const size_t index = ofn->nFilterIndex > 0 ? ofn->nFilterIndex - 1 : 0;
        if (index < filters.size()) dialog.selectNameFilter(name_filters[static_cast<int>(index)]);
        dialog.setFileMode((ofn->Flags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                                               : QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted)
            for (const QString& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
    }
    if (chosen.empty()) return false;

    // Packs zero-terminated strings followed by one more zero: one file gives "/d/a.txt\0\0" and
    // two give "/d\0a.txt\0b.txt\0\0", with the folder taken from the first path.
    std::string result;
    std::string folder;
    if (chosen.size() == 1) {
        result = chosen[0];
        result.push_back('\0');
        folder = std::filesystem::path(chosen[0]).parent_path().string();
    } else {
        // The folder, then the bare names.
        folder = std::filesystem::path(chosen[0]).parent_path().string();
        result = folder + '\0';
        for (const std::string& c : chosen)
            result += std::filesystem::path(c).filename().string() + '\0';
    }
    result.push_back('\0');
    // The size counts both final zeros; a buffer that is too small fails without writing anything
    // or changing the directory.
    if (result.size() > ofn->nMaxFile) return false;
    std::memcpy(ofn->lpstrFile, result.data(), result.size());
    // A bare file name has an empty parent path, so no chdir is tried for it.
    if (!(ofn->Flags & OFN_NOCHANGEDIR) && !folder.empty()) {
        if (chdir(folder.c_str()) != 0) {
            // The folder went away meanwhile; the current directory stays.
        }
    }
    return true;
}

bool InstallChineseQtTranslations() {
    // The translator is a child of qApp and lives as long as the application; the QPointer tells
    // whether one from an earlier call still exists.
    static QPointer<QTranslator> installed;
    if (!qApp) return false;
    if (installed) return true;
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qt_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // A failed load leaves the installed translators and the default locale as they were.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    installed = translator;
    return true;
}

int TrackPopupMenuA(HWND owner, POINT pt, const std::vector<ByteString>& items) {
    // std::exchange empties the stored answer before it is used, so it serves one call; its index
    // is returned as given, without checking it against items.
    if (std::optional<MenuAnswer> answer = std::exchange(NextMenuAnswer(), std::nullopt)) {
        if (answer->shown) *answer->shown = items;
        return answer->index;
    }
    QMenu menu(WidgetFromHandle(owner));
    std::vector<QAction*> actions;
    for (const ByteString& item : items) actions.push_back(menu.addAction(verdane::ToQt(item)));
    QAction* chosen = menu.exec(QPoint(pt.x, pt.y));
    // exec returns null when the menu closes without a choice, which matches no action and gives
    // -1.
    for (size_t i = 0; i < actions.size(); ++i) {
        if (actions[i] == chosen) return static_cast<int>(i);
    }
    return -1;
}

bool InputTextsDialog(HWND owner, const ByteString& title, const std::vector<ByteString>& labels,
                      std::vector<ByteString>& texts) {
    // Resizing first drops texts beyond the labels and adds empty ones for missing labels; this
    // resized list is what shown receives and what stays after a cancel.
    texts.resize(labels.size());
    if (std::optional<InputAnswer> answer = std::exchange(NextInputAnswer(), std::nullopt)) {
        if (answer->shown) *answer->shown = texts;
        if (!answer->texts) return false;
        texts = *answer->texts;
        texts.resize(labels.size());
        return true;
    }
    QDialog dialog(WidgetFromHandle(owner));
    dialog.setWindowTitle(verdane::ToQt(title));
    auto* form = new QFormLayout(&dialog);
    std::vector<QLineEdit*> lines;
    for (size_t i = 0; i < labels.size(); ++i) {
        lines.push_back(new QLineEdit(verdane::ToQt(texts[i])));
        lines.back()->setMinimumWidth(260);
        form->addRow(verdane::ToQt(labels[i]), lines.back());
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    for (size_t i = 0; i < lines.size(); ++i) texts[i] = FromQt(lines[i]->text());
    return true;
}

namespace testing {

// Each setter replaces any answer still pending, so at most one waits for each kind of dialog.
void AnswerNextPopupMenu(int index, std::vector<ByteString>* shown) {
    NextMenuAnswer() = MenuAnswer{index, shown};
}

void AnswerNextInputDialog(std::optional<std::vector<ByteString>> texts,
                           std::vector<ByteString>* shown) {
    NextInputAnswer() = InputAnswer{std::move(texts), shown};
}

void RecordSystemMessageBoxes(std::vector<SystemBoxRecord>* sink) { BoxSink() = sink; }

void AnswerNextOpenFileDialog(std::vector<std::string> paths, FileDialogRecord* shown) {
    NextFileAnswer() = FileAnswer{std::move(paths), shown};
}

}  // namespace testing
}  // namespace verdane
