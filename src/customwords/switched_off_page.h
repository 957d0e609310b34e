// The switched-off pair page ("停用替换.xml"): lists the pairs the user switched off in
// "offlist" (head word and replacement; "total" counts them) and switches the selected one on
// again. Every change is written to the dictionary at once.
#pragma once

#include "app/frame.h"

namespace verdane {

class CListUI;

// Modeless; deletes itself when its window is destroyed. Its close button closes only this
// page; the system close command ends the program.
class CSwitchedOffPage : public CFramePage {
  public:
    void Notify(TNotifyUI& msg) override;

  protected:
    LRESULT OnCreate() override;

  private:
    // Fills the list from the dictionary; a dictionary that cannot be read is told.
    void Refresh();
    void SwitchOn();
    CListUI* List() const;
};

}  // namespace verdane
