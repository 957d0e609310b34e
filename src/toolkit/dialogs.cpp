#include "toolkit/dialogs.h"

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/qt_text.h"
#include "toolkit/window.h"

namespace verdane {
namespace {

QString ToQt(const char* local) { return local ? verdane::ToQt(ByteString(local)) : QString(); }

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

std::vector<std::string> ParseFilter(const char* filter) {
    std::vector<std::string> out;
    if (!filter) return out;
    const char* p = filter;
    while (*p) {
        std::string description = p;
        p += description.size() + 1;
        std::string pattern = p;
        if (*p) p += pattern.size() + 1;
        out.push_back(LocalToUtf8(description) + " (" + pattern + ")");
    }
    return out;
}

// The icon that the type's MB_ICON* bits ask for; none without them.
QMessageBox::Icon BoxIcon(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType) {
    if (auto* sink = BoxSink()) {
        sink->push_back({hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "", uType});
        return IDOK;
    }
    QMessageBox box(BoxIcon(uType), ToQt(lpCaption), ToQt(lpText), QMessageBox::Ok,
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
        answer.reset();
    } else {
        QStringList name_filters;
        for (const std::string& f : filters) name_filters << QString::fromStdString(f);
        QFileDialog dialog(WidgetFromHandle(ofn->hwndOwner), ToQt(ofn->lpstrTitle),
                           QString::fromStdString(initial));
        dialog.setNameFilters(name_filters);
        const size_t index = ofn->nFilterIndex > 0 ? ofn->nFilterIndex - 1 : 0;
        if (index < filters.size()) dialog.selectNameFilter(name_filters[static_cast<int>(index)]);
        dialog.setFileMode((ofn->Flags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                                               : QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted)
            for (const QString& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
    }
    if (chosen.empty()) return false;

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
    if (result.size() > ofn->nMaxFile) return false;
    std::memcpy(ofn->lpstrFile, result.data(), result.size());
    if (!(ofn->Flags & OFN_NOCHANGEDIR) && !folder.empty()) {
        if (chdir(folder.c_str()) != 0) {
            // The folder went away meanwhile; the current directory stays.
        }
    }
    return true;
}

bool InstallChineseQtTranslations() {
    static QPointer<QTranslator> installed;
    if (!qApp) return false;
    if (installed) return true;
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qt_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    installed = translator;
    return true;
}

namespace testing {

void RecordSystemMessageBoxes(std::vector<SystemBoxRecord>* sink) { BoxSink() = sink; }

void AnswerNextOpenFileDialog(std::vector<std::string> paths, FileDialogRecord* shown) {
    NextFileAnswer() = FileAnswer{std::move(paths), shown};
}

}  // namespace testing
}  // namespace verdane
