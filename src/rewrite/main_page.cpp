/*
 * Reads the source rich edit, rewrites it in the mode a button picks, and fills the result rich
 * edit, marking each change with its original text and putting figures in the status control.
 * Marks can later be reverted, or their pair switched off and then reverted. The keep-words check
 * box loads a lexicon on first need, keeps it in lexicon_, and stores its state among the selected
 * dictionary file's settings. rewriting_ keeps the result box's change notices away from the
 * status while a rewrite fills it, and result_was_empty_ lets an undo that brings a marked result
 * back restore the figures.
 */
#include "rewrite/main_page.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/messagebox.h"
#include "app/skin_names.h"
#include "customwords/add_ci_page.h"
#include "base/program_folder.h"
#include "customwords/protect_page.h"
#include "customwords/switched_off_page.h"
#include "rewrite/change_report.h"
#include "rewrite/rewrite_run.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/store_error.h"
#include "store/switched_off_pairs.h"
#include "toolkit/wait_cursor.h"

namespace verdane {
namespace {

// The default process ender, used whenever SetProcessEnder is given null.
void EndProcess() { std::exit(0); }

// A source at least this long (characters) takes the rewrite a noticeable time, a tenth of a
// second or more: the busy cursor shows meanwhile.
constexpr long kLongSource = 100000;
// Called by Notify when the close button is clicked; SetProcessEnder keeps it from ever being
// null.
ProcessEnder g_end_process = EndProcess;
std::string g_lexicon_file;  // empty: lexicon.dat in the program folder

// A rich edit as the rewrite reads and fills it.
class EditText : public TextHolder {
  public:
    // A null edit reads as empty text and ignores SetText.
    explicit EditText(CControlUI* edit) : edit_(edit) {}
    ByteString GetText() const override { return edit_ ? edit_->GetText() : ByteString(); }
    void SetText(const ByteString& text) override {
        if (edit_) edit_->SetText(text);
    }

  private:
    CControlUI* edit_;
};

// Marks the changes of outcome in box, which holds outcome.result.
void MarkChanges(CRichEditUI* box, const RewriteOutcome& outcome) {
    // The loop walks changes and details.changes together, one character change per byte change,
    // so each mark takes its bounds from the first and its original text from the second.
    const std::vector<CharacterChange> changes =
        ToCharacters(outcome.source, outcome.result, outcome.details.changes);
    std::vector<CRichEditUI::TextMark> marks;
    marks.reserve(changes.size());
    auto in_characters = changes.begin();
    for (const TextChange& bytes : outcome.details.changes) {
        const CharacterChange& shown = *in_characters++;
        ByteString original =
            outcome.source.substr(bytes.source_begin, bytes.source_end - bytes.source_begin);
        // The mark spans the result's characters, shows a label followed by the original bytes,
        // and keeps those bytes as its value, which RevertMark puts back.
        marks.push_back({shown.result_begin, shown.result_end, Utf8ToLocal("原文：") + original,
                         std::move(original)});
    }
    box->SetMarks(marks);
}

}  // namespace

void SetLexiconFile(const std::string& path) { g_lexicon_file = path; }

// Returns the ender it replaces so that a caller can put it back; passing null restores
// EndProcess.
ProcessEnder SetProcessEnder(ProcessEnder ender) {
    ProcessEnder previous = g_end_process;
    g_end_process = ender ? ender : EndProcess;
    return previous;
}

// On an unknown name *mode is left as it was and false is returned.
bool ModeOfButton(const CDuiString& name, ReplacementMode* mode) {
    static const struct {
        const char* name;
        ReplacementMode mode;
    } kButtons[] = {{"4btn", ReplacementMode::Length4},
                    {"3btn", ReplacementMode::Length3},
                    {"2btn", ReplacementMode::Length2},
                    {"zdythbtn", ReplacementMode::Custom}};
    for (const auto& button : kButtons) {
        if (name == button.name) {
            *mode = button.mode;
            return true;
        }
    }
    return false;
}

namespace {

void OpenPage(CFramePage* page) {
    page->Create(nullptr, "", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE, CW_USEDEFAULT,
                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    page->CenterWindow();
    page->ShowWindow(true, true);
}

}  // namespace

void OpenCustomWordPage() { OpenPage(new CAddCiPage); }

void OpenProtectedWordPage() { OpenPage(new CProtectPage); }

void OpenSwitchedOffPage() { OpenPage(new CSwitchedOffPage); }

// SelectDictionary comes before DictionaryFile so that the flag is read from the selected
// dictionary's settings; a missing or unreadable flag leaves the box unchecked.
LRESULT CMainPage::OnCreate() {
    const LRESULT result = BuildFrame(kMainPageLayout);
    // The choice as the dictionary remembers it; a dictionary that cannot be read says so at
    // the first rewrite.
    bool keep = false;
    SynonymDictionary::SelectDictionary();
    if (SettingStore(SynonymDictionary::DictionaryFile()).GetFlag(kKeepWordsSetting, &keep) && keep) {
        if (auto* box = static_cast<CCheckBoxUI*>(m_pm.FindControl("keepwords"))) box->Selected(true);
    }
    return result;
}

void CMainPage::Notify(TNotifyUI& msg) {
    if (msg.sType == "click") {
        if (msg.pSender == nullptr) return;
        if (msg.pSender == m_pCloseBtn) {
            g_end_process();
            return;
        }
        // Caption buttons are offered the click before the names below are compared.
        if (OnCaptionButtonClick(msg)) return;
        ReplacementMode mode;
        if (ModeOfButton(msg.pSender->GetName(), &mode)) {
            RunRewrite(mode);
        } else if (msg.pSender->GetName() == "zdybtn") {
            OpenCustomWordPage();
        } else if (msg.pSender->GetName() == "protectbtn") {
            OpenProtectedWordPage();
        } else if (msg.pSender->GetName() == "offbtn") {
            OpenSwitchedOffPage();
        }
    } else if (msg.sType == "selectchanged" && msg.pSender == m_pm.FindControl("keepwords")) {
        OnKeepWordsChanged();
    } else if (msg.sType == "rmousedown") {
        OnEditMenuRequest(msg);
    } else if (msg.sType == "revertmark" && msg.pSender == m_pm.FindControl("newedit")) {
        // The notice's wParam carries the index of the mark in the result box.
        RevertMark(static_cast<int>(msg.wParam));
    } else if (msg.sType == "switchoffmark" && msg.pSender == m_pm.FindControl("newedit")) {
        SwitchOffMark(static_cast<int>(msg.wParam));
    } else if (msg.sType == "textchanged" && msg.pSender == m_pm.FindControl("newedit")) {
        OnResultChanged();
    }
}

// A source of kLongSource characters or more (100000 and up) gets the busy cursor; it is reset
// before any message box so it does not show over the dialog.
void CMainPage::RunRewrite(ReplacementMode mode) {
    auto* result_box = static_cast<CRichEditUI*>(m_pm.FindControl("newedit"));
    auto* source_box = static_cast<CRichEditUI*>(m_pm.FindControl("oldedit"));
    std::optional<CWaitCursor> busy;
    if (source_box && source_box->GetTextLength() >= kLongSource) busy.emplace();
    EditText source(source_box);
    EditText result(result_box);
    CControlUI* status = m_pm.FindControl("status");
    if (status) status->SetText("");
    const auto* keep = static_cast<CCheckBoxUI*>(m_pm.FindControl("keepwords"));
    // If the lexicon cannot be loaded, WordLexicon unchecks the box and returns null, and the
    // rewrite runs without keeping words whole.
    const Lexicon* lexicon = keep && keep->IsSelected() ? WordLexicon() : nullptr;
    RewriteOutcome outcome;
    // While set, OnResultChanged ignores the notices that filling and marking the result box
    // raise.
    rewriting_ = true;
    const bool read = RewriteBetween(mode, source, result, outcome, lexicon);
    // Marks and figures are only set when the source was read and is not empty.
    const bool marked = read && !outcome.source.empty() && result_box;
    if (marked) MarkChanges(result_box, outcome);
    rewriting_ = false;
    result_was_empty_ = !result_box || result_box->GetTextLength() == 0;
    busy.reset();
    if (!read) {
        ShowMessagebox(m_hWnd, ReadFailureMessage(outcome.error), Utf8ToLocal("提示"));
        return;
    }
    if (marked) ShowFigures();
}

void CMainPage::RevertMark(int index) {
    auto* box = static_cast<CRichEditUI*>(m_pm.FindControl("newedit"));
    if (!box) return;
    const std::vector<CRichEditUI::TextMark> marks = box->GetMarks();
    // An index outside the box's current marks does nothing.
    if (index < 0 || static_cast<size_t>(index) >= marks.size()) return;
    box->ReplaceMark(index, marks[static_cast<size_t>(index)].value);
    ShowFigures();
}

// A loaded lexicon is kept for later calls; a failed load is not, so the next call tries the file
// again.
const Lexicon* CMainPage::WordLexicon() {
    if (lexicon_) return &*lexicon_;
    Lexicon lexicon;
    std::string error;
    const std::string file =
        g_lexicon_file.empty() ? ExecutableDirectory() + "/" + kLexiconFile : g_lexicon_file;
    if (!Lexicon::Load(file, lexicon, &error)) {
        ShowMessagebox(m_hWnd, Utf8ToLocal(error + "，无法保持词语完整"), Utf8ToLocal("提示"));
        if (auto* box = static_cast<CCheckBoxUI*>(m_pm.FindControl("keepwords"))) box->Selected(false);
        return nullptr;
    }
    return &lexicon_.emplace(std::move(lexicon));
}

void CMainPage::OnKeepWordsChanged() {
    auto* box = static_cast<CCheckBoxUI*>(m_pm.FindControl("keepwords"));
    if (!box) return;
    // Checking the box with no loadable lexicon saves nothing; WordLexicon has already unchecked
    // the box by then.
    if (box->IsSelected() && !WordLexicon()) return;
    SynonymDictionary::SelectDictionary();
    SettingStore settings(SynonymDictionary::DictionaryFile());
    if (!settings.SetFlag(kKeepWordsSetting, box->IsSelected()))
        ShowMessagebox(m_hWnd, AddFailureMessage(settings.error()), Utf8ToLocal("提示"));
}

void CMainPage::SwitchOffMark(int index) {
    auto* box = static_cast<CRichEditUI*>(m_pm.FindControl("newedit"));
    if (!box) return;
    const std::vector<CRichEditUI::TextMark> marks = box->GetMarks();
    if (index < 0 || static_cast<size_t>(index) >= marks.size()) return;
    const CRichEditUI::TextMark& mark = marks[static_cast<size_t>(index)];
    // The mark's text, from its characters.
    const ByteString text = box->GetText();
    // A mark's bounds count local characters, not bytes. Example: with one byte, one two-byte
    // character, one byte, and a mark spanning character 1 only, begin becomes 1 and at stops at
    // 3, giving the two-byte character.
    size_t at = 0, character = 0, begin = 0;
    while (at < text.size() && character < mark.end) {
        if (character == mark.begin) begin = at;
        at += LocalCharLength(text, at);
        ++character;
    }
    // An empty mark, or a text shorter than the mark's end, leaves nothing to switch off.
    if (mark.begin == mark.end || character < mark.end) return;
    // The pair runs from the original text kept in the mark to the text now shown there.
    const WordPair pair{mark.value, text.substr(begin, at - begin)};
    SynonymDictionary::SelectDictionary();
    bool made_by_one = false;
    // HasPair returning false is treated as a failed read of the dictionary, shown with the
    // database's last error.
    if (!SynonymDictionary::HasPair(pair, &made_by_one)) {
        ShowMessagebox(m_hWnd, ReadFailureMessage(Database::LastError()), Utf8ToLocal("提示"));
        return;
    }
    // When no single pair made this change, it cannot be switched off alone.
    if (!made_by_one) {
        ShowMessagebox(m_hWnd,
                       Utf8ToLocal("这一处由几次替换合成，没有一对词能单独停用；可以用“还原此处”换回原文"),
                       Utf8ToLocal("提示"));
        return;
    }
    SwitchedOffPairStore store(SynonymDictionary::DictionaryFile());
    if (!store.SwitchOff(pair)) {
        ShowMessagebox(m_hWnd, AddFailureMessage(store.error()), Utf8ToLocal("提示"));
        return;
    }
    // With the pair switched off, the place is also reverted, which refreshes the figures.
    RevertMark(index);
}

void CMainPage::OnResultChanged() {
    auto* box = static_cast<CRichEditUI*>(m_pm.FindControl("newedit"));
    CControlUI* status = m_pm.FindControl("status");
    if (!box || !status || rewriting_) return;
    const bool empty = box->GetTextLength() == 0;
    if (empty) {
        status->SetText("");
    } else if (result_was_empty_ && !box->GetMarks().empty()) {
        ShowFigures();  // an undo brought a marked result back
    }
    result_was_empty_ = empty;
}

// Changed counts the marked characters: marks over [2, 5) and [8, 9) give 2 marks and 4 changed
// characters, set against the result's total character count.
void CMainPage::ShowFigures() {
    auto* box = static_cast<CRichEditUI*>(m_pm.FindControl("newedit"));
    CControlUI* status = m_pm.FindControl("status");
    if (!box || !status) return;
    const std::vector<CRichEditUI::TextMark> marks = box->GetMarks();
    size_t changed = 0;
    for (const CRichEditUI::TextMark& mark : marks) changed += mark.end - mark.begin;
    status->SetText(Utf8ToLocal(
        SummaryLine(FiguresOf(marks.size(), changed, CountCharacters(box->GetText())))));
}

}  // namespace verdane
