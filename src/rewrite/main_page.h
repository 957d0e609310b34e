// The main window: the source box "oldedit", the result box "newedit", the four rewrite modes,
// the button "zdybtn" that opens a custom word page, the button "protectbtn" that opens the
// protected word page, the button "offbtn" that opens the switched-off pair page, the check box
// "keepwords" (keep words whole; the dictionary remembers it), and the caption buttons. After a
// rewrite the changed passages of "newedit" are marked (their original words as the tooltip,
// and edit menu items that put them back, or switch their pair off for good) and the label
// "status" gives the figures.
#pragma once

#include <optional>

#include "app/frame.h"
#include "segment/lexicon.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// Built from the layout "主页.xml"; deletes itself when its window is destroyed.
class CMainPage : public CFramePage {
  public:
    void Notify(TNotifyUI& msg) override;

  protected:
    LRESULT OnCreate() override;

  private:
    // One rewrite of mode from "oldedit" into "newedit". A dictionary that cannot be read is
    // reported in a message box (never passed off as a text without synonyms).
    // A long source shows the busy cursor meanwhile.
    void RunRewrite(ReplacementMode mode);
    // Puts the original words of the mark at index of "newedit" back in its place.
    void RevertMark(int index);
    // Switches off the pair that made the mark at index (its original words and its text), so
    // that no later rewrite uses it, and puts the original words back there. A mark that no
    // single pair made (replacements side by side, or rewritten again) is told, not switched.
    void SwitchOffMark(int index);
    // Stores the check box's state; a lexicon that cannot be read is told and the box cleared.
    void OnKeepWordsChanged();
    // The lexicon, read on first use; null (told) when it cannot be read.
    const Lexicon* WordLexicon();
    // "status" from the marks of "newedit" as they stand.
    void ShowFigures();
    // Empties "status" when "newedit" becomes empty, and fills it again when marked text comes
    // back into the empty box (an undo of 清空).
    void OnResultChanged();

    std::optional<Lexicon> lexicon_;
    bool result_was_empty_ = true;
    bool rewriting_ = false;  // the result box's changes are the rewrite's own
};

// The mode a button name starts ("4btn", "3btn", "2btn", "zdythbtn"); false for other names.
bool ModeOfButton(const CDuiString& name, ReplacementMode* mode);

// Opens one more custom word page, modeless, centred and shown with the focus. The page owns
// itself; nobody keeps a pointer to it.
void OpenCustomWordPage();

// Opens one more protected word page, in the same way.
void OpenProtectedWordPage();

// Opens one more switched-off pair page, in the same way.
void OpenSwitchedOffPage();

// The lexicon file that keeping words whole reads: lexicon.dat in the program folder, or path
// (tests); an empty path goes back to the default.
void SetLexiconFile(const std::string& path);

// What the main page's close button does: ends the process at once with status 0 (nothing is
// left to save). Tests put their own function in to see the request; returns the previous one.
using ProcessEnder = void (*)();
ProcessEnder SetProcessEnder(ProcessEnder ender);

}  // namespace verdane
