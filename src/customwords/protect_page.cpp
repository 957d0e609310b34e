#include "customwords/protect_page.h"

#include "app/messagebox.h"
#include "app/skin_names.h"
#include "customwords/word_list.h"
#include "store/protected_words.h"
#include "store/store_error.h"
#include "store/synonym_dictionary.h"
#include "toolkit/controls.h"

namespace verdane {
namespace {

ByteString Local(const char* utf8) { return Utf8ToLocal(utf8); }

ProtectedWordStore Store() { return ProtectedWordStore(SynonymDictionary::DictionaryFile()); }

}  // namespace

LRESULT CProtectPage::OnCreate() {
    const LRESULT result = BuildFrame(kProtectPageLayout);
    Refresh();
    return result;
}

void CProtectPage::Notify(TNotifyUI& msg) {
    if (msg.sType != "click" || msg.pSender == nullptr || OnOwnFrameClick(msg)) return;
    const CDuiString& name = msg.pSender->GetName();
    if (name == "btnadd") {
        Add();
    } else if (name == "btnremove") {
        Remove();
    }
}

CListUI* CProtectPage::List() const {
    return static_cast<CListUI*>(m_pm.FindControl("protectlist"));
}

void CProtectPage::Refresh() {
    CListUI* list = List();
    if (!list) return;
    list->RemoveAll();
    std::vector<ByteString> words;
    ProtectedWordStore store = Store();
    if (!store.List(words)) {
        ShowMessagebox(m_hWnd, ReadFailureMessage(store.error()), Local("提示"));
    }
    for (const ByteString& word : words) {
        auto* row = new CListTextElementUI;
        list->Add(row);
        row->SetText(0, word);
    }
    if (CControlUI* total = m_pm.FindControl("total"))
        total->SetText(Local("总数：") + std::to_string(words.size()));
}

void CProtectPage::Add() {
    CControlUI* box = m_pm.FindControl("edtwords");
    const std::vector<ByteString> words = WordsOfLines(box->GetText());
    if (words.empty()) {
        ShowMessagebox(m_hWnd, Local("请先输入要保护的词，每行一个"), Local("提示"));
        return;
    }
    ProtectedWordStore store = Store();
    if (!store.Add(words)) {
        ShowMessagebox(m_hWnd, AddFailureMessage(store.error()), Local("提示"));
        return;
    }
    box->SetText("");
    Refresh();
}

void CProtectPage::Remove() {
    CListUI* list = List();
    const int selected = list ? list->GetCurSel() : -1;
    if (selected < 0) {
        ShowMessagebox(m_hWnd, Local("请先在列表中选中要删除的保护词"), Local("提示"));
        return;
    }
    const ByteString word = static_cast<CListTextElementUI*>(list->GetItemAt(selected))->GetText(0);
    ProtectedWordStore store = Store();
    if (!store.Remove({word})) {
        ShowMessagebox(m_hWnd, RemoveFailureMessage(store.error()), Local("提示"));
        return;
    }
    Refresh();
}

}  // namespace verdane
