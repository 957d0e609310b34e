// CDialogBuilder: builds a control tree from a layout document.
#pragma once

#include "toolkit/controls.h"

namespace verdane {

class IDialogBuilderCallback {
  public:
    // A control for an element the builder does not know; null skips the element.
    virtual CControlUI* CreateControl(const char* pstrClass) = 0;

  protected:
    ~IDialogBuilderCallback() = default;
};

// Layout documents are UTF-8 XML: one root element Window, whose attributes set the window's
// properties on the paint manager ("size" w,h; "caption" l,t,r,b in client coordinates;
// "roundcorner" w,h; "fontsize" pixels), and one control element inside it. Control elements:
// VerticalLayout, HorizontalLayout, Button, Label, Edit, RichEdit, List (with ListHeader and
// ListHeaderItem), Control (an empty filler); their attributes are those of
// CControlUI::SetAttribute and of each control class.
class CDialogBuilder {
  public:
    // xml names a layout document among the resources, or is the document itself when it
    // starts with '<'. Returns the root control (owned by the caller, normally handed to
    // CPaintManagerUI::AttachDialog), or null when the document is missing, larger than
    // 4 MiB or not a layout. Window properties go to manager; parent, when given, receives
    // the root as its last child.
    CControlUI* Create(const char* xml, const char* type = nullptr,
                       IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
};

}  // namespace verdane
