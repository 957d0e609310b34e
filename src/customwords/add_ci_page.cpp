#include "customwords/add_ci_page.h"

#include <unistd.h>

#include <cstdio>

#include "app/messagebox.h"
#include "app/skin_names.h"
#include "customwords/word_list.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"

namespace verdane {
namespace {

ByteString Local(const char* utf8) { return Utf8ToLocal(utf8); }

std::string CurrentDirectory() {
    char* cwd = getcwd(nullptr, 0);
    std::string dir = cwd ? cwd : "";
    std::free(cwd);
    return dir;
}

}  // namespace

std::vector<std::string> ChosenPaths(const char* buffer, size_t size) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < size && buffer[at] != '\0') {
        const std::string part(buffer + at);
        parts.push_back(part);
        at += part.size() + 1;
    }
    if (parts.size() <= 1) return parts;
    std::vector<std::string> paths;
    const std::string folder = parts.front();
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (size_t i = 1; i < parts.size(); ++i) paths.push_back(prefix + parts[i]);
    return paths;
}

LRESULT CAddCiPage::OnCreate() { return BuildFrame(kCustomWordLayout); }

void CAddCiPage::Notify(TNotifyUI& msg) {
    if (msg.sType == "click") {
        if (msg.pSender == nullptr) return;
        if (msg.pSender == m_pCloseBtn) {
            Close(1);
            return;
        }
        if (OnCaptionButtonClick(msg)) return;
        const CDuiString& name = msg.pSender->GetName();
        if (name == "btnadd") {
            Add();
        } else if (name == "btnimport") {
            Import();
        } else if (name == "btnquery") {
            Query();
        }
    } else if (msg.sType == "rmousedown") {
        OnEditMenuRequest(msg);
    }
}

CListUI* CAddCiPage::List() const { return static_cast<CListUI*>(m_pm.FindControl("zdylist")); }

void CAddCiPage::AppendRow(const WordPair& pair) {
    auto* row = new CListTextElementUI;
    List()->Add(row);
    row->SetText(0, pair.head);
    row->SetText(1, pair.replacement);
}

void CAddCiPage::ShowTotal() {
    char text[64];
    std::snprintf(text, sizeof text, "%s%d", Local("总数：").c_str(), List()->GetCount());
    m_pm.FindControl("total")->SetText(text);
}

void CAddCiPage::Query() {
    const ByteString ending = m_pm.FindControl("edtbenci")->GetText();
    List()->RemoveAll();
    WordPairs pairs;
    if (!SynonymDictionary::FindCustomPairs(ending, pairs)) return;
    for (const WordPair& pair : pairs) {
        if (!pair.head.empty() && !pair.replacement.empty()) AppendRow(pair);
    }
    ShowTotal();
}

void CAddCiPage::Add() {
    const WordPair pair{m_pm.FindControl("edtbenci")->GetText(),
                        m_pm.FindControl("edtjinyici")->GetText()};
    if (SynonymDictionary::AddCustomPair(pair.head, pair.replacement)) {
        AppendRow(pair);
    } else {
        ShowMessagebox(nullptr, AddFailureMessage(), Local("提示"));
    }
}

void CAddCiPage::Import() {
    static const char kFilter[] = "ini\0*.ini\0Text\0*.TXT\0";
    // Room for many chosen files: the folder and every name, each ending with a zero byte.
    std::vector<char> file(64 * 1024, '\0');
    const std::string initial_dir = CurrentDirectory();
    const ByteString title = Local("选择文件");
    OPENFILENAMEA ofn;
    ofn.hwndOwner = GetForegroundWindow();
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = initial_dir.c_str();
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT;
    if (!GetOpenFileNameA(&ofn)) {
        MessageBoxA(nullptr, Local("请选择要导入的词库文件").c_str(), Local("提示").c_str(), MB_OK);
        return;
    }
    for (const std::string& path : ChosenPaths(file.data(), file.size())) {
        ImportWordList(path, [this](const WordPair& pair) { AppendRow(pair); });
    }
    ShowTotal();
}

}  // namespace verdane
