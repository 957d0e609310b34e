#include "customwords/add_ci_page.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/messagebox.h"
#include "app/skin_names.h"
#include "customwords/word_list.h"
#include "store/database.h"
#include "store/store_error.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"

namespace verdane {
namespace {

ByteString Local(const char* utf8) { return Utf8ToLocal(utf8); }

// Messages from the import's worker thread to the page.
constexpr UINT kImportProgressMessage = WM_USER + 101;  // wParam lines done, lParam all lines
constexpr UINT kImportFileMessage = WM_USER + 102;      // one more file's outcome is ready
constexpr UINT kImportDoneMessage = WM_USER + 103;      // every file is done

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

CAddCiPage::~CAddCiPage() = default;

LRESULT CAddCiPage::OnCreate() { return BuildFrame(kCustomWordLayout); }

void CAddCiPage::Notify(TNotifyUI& msg) {
    if (msg.sType == "click") {
        if (msg.pSender == nullptr || OnOwnFrameClick(msg)) return;
        const CDuiString& name = msg.pSender->GetName();
        if (name == "btnadd") {
            Add();
        } else if (name == "btnimport") {
            Import();
        } else if (name == "btnquery") {
            Query();
        }
    } else if (msg.sType == "rmousedown") {
        if (msg.pSender && msg.pSender == List()) {
            OnRowMenu(msg.ptMouse);
        } else {
            OnEditMenuRequest(msg);
        }
    }
}

void CAddCiPage::OnRowMenu(POINT pt) {
    const int row = List()->ItemAt(pt);
    if (row < 0 || IsImporting()) return;
    List()->SelectItem(row);
    POINT screen = pt;
    ClientToScreen(m_hWnd, &screen);
    const int chosen = TrackPopupMenuA(m_hWnd, screen, {Local("删除"), Local("修改…")});
    if (chosen == 0) RemoveRow(row);
    if (chosen == 1) ChangeRow(row);
}

void CAddCiPage::RemoveRow(int row) {
    auto* element = static_cast<CListTextElementUI*>(List()->GetItemAt(row));
    bool removed = false;
    if (!SynonymDictionary::RemoveCustomPair(element->GetText(0), &removed)) {
        ShowMessagebox(m_hWnd, RemoveFailureMessage(Database::LastError()), Local("提示"));
        return;
    }
    // A pair that is no longer in the dictionary leaves the list as well.
    List()->RemoveAt(row);
    ShowTotal();
    if (!removed) ShowMessagebox(m_hWnd, Local("词库中已没有这对自定义词。"), Local("提示"));
}

void CAddCiPage::ChangeRow(int row) {
    auto* element = static_cast<CListTextElementUI*>(List()->GetItemAt(row));
    const ByteString old_head = element->GetText(0);
    std::vector<ByteString> texts{old_head, element->GetText(1)};
    if (!InputTextsDialog(m_hWnd, Local("修改自定义词"), {Local("词语"), Local("近义词")}, texts))
        return;
    const WordPair pair{texts[0], texts[1]};
    if (pair.head.empty() || pair.replacement.empty()) {
        ShowMessagebox(m_hWnd, Local("词语和近义词都不能为空。"), Local("提示"));
        return;
    }
    if (pair.head == pair.replacement) {
        ShowMessagebox(m_hWnd, Local("词语和近义词不能相同。"), Local("提示"));
        return;
    }
    bool found = false;
    if (!SynonymDictionary::ChangeCustomPair(old_head, pair, &found)) {
        ShowMessagebox(m_hWnd, AddFailureMessage(Database::LastError()), Local("提示"));
        return;
    }
    if (!found) {
        List()->RemoveAt(row);
        ShowTotal();
        ShowMessagebox(m_hWnd, Local("词库中已没有这对自定义词。"), Local("提示"));
        return;
    }
    element->SetText(0, pair.head);
    element->SetText(1, pair.replacement);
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
    static const char kFilter[] = "ini\0*.ini\0Text\0*.TXT\0CSV/TSV\0*.csv;*.tsv\0";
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
    StartImport(ChosenPaths(file.data(), file.size()));
}

// What the worker thread hands to the page: the outcome of each file, in order.
struct CAddCiPage::ImportJob {
    struct File {
        ImportResult result;
        ByteString summary;  // its line in the summary: its counts, or why it failed
    };
    std::mutex mutex;
    std::deque<File> finished;        // filled by the worker, drained by the page
    std::vector<ByteString> summary;  // the page's: told once every file is done
};

namespace {

// The summary box names at most this many files; the others are counted.
constexpr size_t kFilesInSummary = 3;

ByteString SummaryText(const std::vector<ByteString>& lines) {
    ByteString text;
    for (size_t i = 0; i < lines.size() && i < kFilesInSummary; ++i) {
        text += (i ? "\n" : "") + lines[i];
    }
    if (lines.size() > kFilesInSummary) {
        text += Utf8ToLocal("\n……另有 " + std::to_string(lines.size() - kFilesInSummary) +
                            " 个文件");
    }
    return text;
}

}  // namespace

void CAddCiPage::StartImport(std::vector<std::string> paths) {
    job_ = std::make_shared<ImportJob>();
    SetActionsEnabled(false);
    OnImportProgress(0, 0);
    std::thread([job = job_, hwnd = m_hWnd, paths = std::move(paths),
                 dictionary = SynonymDictionary::DictionaryFile()] {
        for (const std::string& path : paths) {
            ImportJob::File file;
            ImportResult& result = file.result;
            const ByteString name = Utf8ToLocal(path);
            WordListSource list{name, {}};
            if (std::optional<ByteString> refused = ReadWordList(path, name, list.text)) {
                result.message = *refused;
            } else {
                // A few progress messages a second at most reach the window.
                auto last = std::chrono::steady_clock::time_point();
                result = ImportWordLists(dictionary, {list}, [&](size_t done, size_t total) {
                    const auto now = std::chrono::steady_clock::now();
                    if (done != total && now - last < std::chrono::milliseconds(100)) return;
                    last = now;
                    verdane::PostMessage(hwnd, kImportProgressMessage, done,
                                         static_cast<LPARAM>(total));
                });
            }
            file.summary =
                result.ok ? ImportSummaryLine(Utf8ToLocal(path.substr(path.rfind('/') + 1)),
                                              result.formats.front(), result.lists.front())
                          : result.message;
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                job->finished.push_back(std::move(file));
            }
            verdane::PostMessage(hwnd, kImportFileMessage, 0, 0);
        }
        verdane::PostMessage(hwnd, kImportDoneMessage, 0, 0);
    }).detach();
}

void CAddCiPage::OnImportProgress(size_t lines_done, size_t lines_total) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%zu / %zu", Local("正在导入… 已读行数：").c_str(),
                  lines_done, lines_total);
    m_pm.FindControl("total")->SetText(text);
}

void CAddCiPage::OnImportedFiles() {
    std::deque<ImportJob::File> finished;
    {
        std::lock_guard<std::mutex> lock(job_->mutex);
        finished.swap(job_->finished);
    }
    for (const ImportJob::File& file : finished) {
        for (const WordPair& pair : file.result.added_pairs) AppendRow(pair);
        job_->summary.push_back(file.summary);
    }
}

void CAddCiPage::SetActionsEnabled(bool enabled) {
    for (const char* name : {"btnquery", "btnadd", "btnimport"}) {
        m_pm.FindControl(name)->SetEnabled(enabled);
    }
}

LRESULT CAddCiPage::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case kImportProgressMessage:
            if (job_) OnImportProgress(wParam, static_cast<size_t>(lParam));
            return 0;
        case kImportFileMessage:
            if (job_) OnImportedFiles();
            return 0;
        case kImportDoneMessage:
            if (job_) {
                OnImportedFiles();
                const ByteString summary = SummaryText(job_->summary);
                job_.reset();
                SetActionsEnabled(true);
                ShowTotal();
                ShowMessagebox(nullptr, summary, Local("提示"));
            }
            return 0;
        default:
            return CFramePage::HandleMessage(uMsg, wParam, lParam);
    }
}

}  // namespace verdane
