#include "customwords/switched_off_page.h"

#include "app/messagebox.h"
#include "app/skin_names.h"
#include "store/store_error.h"
#include "store/switched_off_pairs.h"
#include "store/synonym_dictionary.h"
#include "toolkit/controls.h"

namespace verdane {
namespace {

ByteString Local(const char* utf8) { return Utf8ToLocal(utf8); }

SwitchedOffPairStore Store() { return SwitchedOffPairStore(SynonymDictionary::DictionaryFile()); }

}  // namespace

LRESULT CSwitchedOffPage::OnCreate() {
    const LRESULT result = BuildFrame(kSwitchedOffPageLayout);
    Refresh();
    return result;
}

void CSwitchedOffPage::Notify(TNotifyUI& msg) {
    if (msg.sType != "click" || msg.pSender == nullptr || OnOwnFrameClick(msg)) return;
    if (msg.pSender->GetName() == "btnon") SwitchOn();
}

CListUI* CSwitchedOffPage::List() const {
    return static_cast<CListUI*>(m_pm.FindControl("offlist"));
}

void CSwitchedOffPage::Refresh() {
    CListUI* list = List();
    if (!list) return;
    list->RemoveAll();
    WordPairs pairs;
    SwitchedOffPairStore store = Store();
    if (!store.List(pairs)) {
        ShowMessagebox(m_hWnd, ReadFailureMessage(store.error()), Local("提示"));
    }
    for (const WordPair& pair : pairs) {
        auto* row = new CListTextElementUI;
        list->Add(row);
        row->SetText(0, pair.head);
        row->SetText(1, pair.replacement);
    }
    if (CControlUI* total = m_pm.FindControl("total"))
        total->SetText(Local("总数：") + std::to_string(pairs.size()));
}

void CSwitchedOffPage::SwitchOn() {
    CListUI* list = List();
    const int selected = list ? list->GetCurSel() : -1;
    if (selected < 0) {
        ShowMessagebox(m_hWnd, Local("请先在列表中选中要重新启用的词对"), Local("提示"));
        return;
    }
    const auto* row = static_cast<CListTextElementUI*>(list->GetItemAt(selected));
    SwitchedOffPairStore store = Store();
    if (!store.SwitchOn({row->GetText(0), row->GetText(1)})) {
        ShowMessagebox(m_hWnd, RemoveFailureMessage(store.error()), Local("提示"));
        return;
    }
    Refresh();
}

}  // namespace verdane
