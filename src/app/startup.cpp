#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <cerrno>
#include <cstring>

#include "app/skin_names.h"
#include "base/program_folder.h"
#include "rewrite/main_page.h"
#include "toolkit/dialogs.h"
#include "toolkit/paint_manager.h"
#include "toolkit/skin_archive.h"
#include "toolkit/window.h"

namespace verdane {
namespace {

constexpr char kSkinPackage[] = "skin.zip";
constexpr char kIconFile[] = "verdane.png";

std::string InFolder(const std::string& folder, const char* name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool StartUpdater(const std::string& folder) {
    // Detached: the updater is reparented at once, so no finished child is left to reap.
    return QProcess::startDetached(QString::fromStdString(InFolder(folder, "update")), {},
                                   QString::fromStdString(folder));
}

ByteString SkinProblem(const std::string& folder) {
    const std::string path = InFolder(folder, kSkinPackage);
    const ByteString shown = Utf8ToLocal(path);
    struct stat st;
    const char* cause = nullptr;
    if (stat(path.c_str(), &st) != 0) {
        cause = errno == ENOENT ? "文件不存在" : "无法访问该文件";
    } else if (!S_ISREG(st.st_mode)) {
        cause = "它不是一个文件";
    } else {
        ByteString layout;
        switch (ReadArchiveEntry(path, kMainPageLayout, kMaxLayoutSize, &layout)) {
            case ArchiveStatus::kOk:
                return {};
            case ArchiveStatus::kNoArchive:
                cause = access(path.c_str(), R_OK) != 0 ? "没有读取权限" : "它不是有效的界面包";
                break;
            case ArchiveStatus::kNoEntry:
                cause = "界面包里缺少主页.xml";
                break;
            case ArchiveStatus::kTooLarge:
            case ArchiveStatus::kReadError:
                cause = "界面包已损坏，主页.xml 无法读取";
                break;
        }
    }
    return Utf8ToLocal("无法打开界面文件 ") + shown + Utf8ToLocal("：") + Utf8ToLocal(cause) +
           Utf8ToLocal("。\n请重新安装 Verdane。");
}

HWND OpenMainPage(const std::string& folder) {
    CPaintManagerUI::SetResourcePath(folder.c_str());
    CPaintManagerUI::SetResourceZip(kSkinPackage, false);
    const ByteString problem = SkinProblem(folder);
    if (!problem.empty()) {
        MessageBoxA(nullptr, problem.c_str(), "Verdane", MB_OK | MB_ICONERROR);
        return nullptr;
    }
    auto* page = new CMainPage;
    HWND hwnd = page->Create(nullptr, "Login", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                             WS_EX_APPWINDOW | WS_EX_STATICEDGE, 0, 0, 600, 320);
    if (hwnd == nullptr) return nullptr;
    // The window keeps its own copy of the icon's pictures.
    if (HICON icon = LoadIconFile(InFolder(folder, kIconFile).c_str())) {
        SendMessage(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        DestroyIcon(icon);
    }
    page->CenterWindow();
    ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

int RunProgram(const std::string& folder) {
    StartUpdater(folder);
    if (OpenMainPage(folder) == nullptr) return 1;
    CPaintManagerUI::MessageLoop();
    return 0;
}

int VerdaneMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName("verdane");
    InstallChineseQtTranslations();
    CPaintManagerUI::SetInstance(nullptr);
    return RunProgram(CPaintManagerUI::GetInstancePath());
}

}  // namespace verdane
