// The protected word page ("保护词.xml"): lists the dictionary's protected words in "protectlist"
// ("total" counts them), adds the words pasted into "edtwords" (one a line) and removes the
// selected one. Every change is written to the dictionary at once.
#pragma once

#include "app/frame.h"

namespace verdane {

class CListUI;

// Modeless; deletes itself when its window is destroyed. Its close button closes only this
// page; the system close command ends the program.
class CProtectPage : public CFramePage {
  public:
    void Notify(TNotifyUI& msg) override;

  protected:
    LRESULT OnCreate() override;

  private:
    // Fills the list from the dictionary; a dictionary that cannot be read is told.
    void Refresh();
    void Add();
    void Remove();
    CListUI* List() const;
};

}  // namespace verdane
