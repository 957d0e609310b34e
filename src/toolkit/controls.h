// Controls of the layout documents. Each control owns one Qt widget; texts cross in the
// local code page (GB18030). A container owns its children.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "toolkit/paint_manager.h"
#include "toolkit/win_defs.h"

class QWidget;
class QTreeWidgetItem;

namespace verdane {

class CControlUI {
  public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    const CDuiString& GetName() const { return name_; }
    void SetName(const CDuiString& name) { name_ = name; }
    virtual const char* GetClass() const { return "ControlUI"; }
    CPaintManagerUI* GetManager() const { return manager_; }
    virtual CDuiString GetText() const;
    virtual void SetText(const CDuiString& text);
    bool IsVisible() const;
    virtual void SetVisible(bool visible = true);
    // A disabled control takes no input and is drawn greyed.
    bool IsEnabled() const;
    void SetEnabled(bool enabled = true);
    // Position in the client coordinates of the window (empty before it is laid out).
    RECT GetPos() const;
    // Layout attributes ("width", "bkcolor", ...); unknown names are ignored.
    virtual void SetAttribute(const std::string& name, const std::string& value);

    QWidget* GetWidget() const;
    // Sets the manager of this control and of every child.
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
    CControlUI* GetParent() const { return parent_; }

    virtual int GetCount() const { return 0; }
    virtual CControlUI* GetItemAt(int) const { return nullptr; }

  protected:
    // Takes ownership of widget (null: a control without a widget of its own).
    explicit CControlUI(QWidget* widget);
    // One style rule of the widget; state is "" or "hover", "pressed", "disabled", "focus", or,
    // starting with ':' or ' ', a sub-control (":item") or descendant (" QHeaderView::section").
    void SetStyle(const std::string& state, const std::string& property, const std::string& value);

    CDuiString name_;
    CDuiString text_;
    CPaintManagerUI* manager_ = nullptr;
    CControlUI* parent_ = nullptr;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class CContainerUI : public CControlUI {
  public:
    const char* GetClass() const override { return "ContainerUI"; }
    // Takes ownership of the control.
    virtual bool Add(CControlUI* control);
    virtual void RemoveAll();
    int GetCount() const override { return static_cast<int>(items_.size()); }
    CControlUI* GetItemAt(int index) const override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

  protected:
    explicit CContainerUI(bool vertical);
    explicit CContainerUI(QWidget* widget);  // a container that lays out nothing itself
    std::vector<std::unique_ptr<CControlUI>> items_;
};

class CVerticalLayoutUI : public CContainerUI {
  public:
    CVerticalLayoutUI() : CContainerUI(true) {}
    const char* GetClass() const override { return "VerticalLayoutUI"; }
};

class CHorizontalLayoutUI : public CContainerUI {
  public:
    CHorizontalLayoutUI() : CContainerUI(false) {}
    const char* GetClass() const override { return "HorizontalLayoutUI"; }
};

class CLabelUI : public CControlUI {
  public:
    CLabelUI();
    const char* GetClass() const override { return "LabelUI"; }
    void SetText(const CDuiString& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
};

// Reports "click" when pressed and released over it.
class CButtonUI : public CControlUI {
  public:
    CButtonUI();
    ~CButtonUI() override;
    const char* GetClass() const override { return "ButtonUI"; }
    void SetText(const CDuiString& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

  private:
    struct Connection;
    std::unique_ptr<Connection> clicked_;
};

// A box the user ticks: "selectchanged" is sent when a click changes it (not when Selected
// does).
class CCheckBoxUI : public CControlUI {
  public:
    CCheckBoxUI();
    ~CCheckBoxUI() override;
    const char* GetClass() const override { return "CheckBoxUI"; }
    void SetText(const CDuiString& text) override;
    bool IsSelected() const;
    void Selected(bool selected);

  private:
    struct Connection;
    std::unique_ptr<Connection> clicked_;
};

// One line of text.
class CEditUI : public CControlUI {
  public:
    CEditUI();
    const char* GetClass() const override { return "EditUI"; }
    CDuiString GetText() const override;
    void SetText(const CDuiString& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
};

// Plain text over many lines with undo and the clipboard. Lines end with "\n".
// SetText replaces the text and empties the undo history. Every change of the text is told to
// the paint manager's notifiers as "textchanged".
//
// Passages of the text can be marked: drawn on the background colour of the attribute
// "markbkcolor", with a tooltip of their own while the pointer rests on them. Marks move with
// the text as it is edited; text typed or pasted next to a mark is not marked; copying gives
// plain text. Positions of marks are characters (code points) of GetText().
class CRichEditUI : public CControlUI {
  public:
    CRichEditUI();
    const char* GetClass() const override { return "RichEditUI"; }
    CDuiString GetText() const override;
    void SetText(const CDuiString& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    // The length of the text in UTF-16 units, a paragraph break counting one; without reading
    // the text out.
    long GetTextLength() const;
    bool CanUndo() const;
    void Undo();
    void Copy();
    void Cut();
    void Paste();
    void SetSelAll();
    // Removes the whole text as one step that Undo takes back, marks and all.
    void Clear();

    struct TextMark {
        size_t begin = 0;  // characters [begin, end) of GetText()
        size_t end = 0;
        CDuiString tip;    // shown while the pointer rests on the passage
        CDuiString value;  // kept for the page, not shown

        bool operator==(const TextMark&) const = default;
    };
    // Marks the passages (in order, not overlapping, inside the text; others are ignored),
    // removing every earlier mark. Empties the undo history.
    void SetMarks(const std::vector<TextMark>& marks);
    // The marks as the text stands now, in order.
    std::vector<TextMark> GetMarks() const;
    // The index in GetMarks() of the mark under pt (client coordinates of the window), or -1.
    int MarkAt(POINT pt) const;
    // Puts text, unmarked, in place of the passage of mark index, as one step that Undo takes
    // back. False when there is no such mark.
    bool ReplaceMark(int index, const CDuiString& text);
};

class CListHeaderItemUI : public CControlUI {
  public:
    CListHeaderItemUI() : CControlUI(nullptr) {}
    const char* GetClass() const override { return "ListHeaderItemUI"; }
    void SetAttribute(const std::string& name, const std::string& value) override;
    int GetFixedWidth() const { return width_; }

  private:
    int width_ = 0;
};

class CListHeaderUI : public CContainerUI {
  public:
    CListHeaderUI() : CContainerUI(static_cast<QWidget*>(nullptr)) {}
    const char* GetClass() const override { return "ListHeaderUI"; }
};

class CListUI;

// A row of text cells. Owned by the list after CListUI::Add.
class CListTextElementUI : public CControlUI {
  public:
    CListTextElementUI();
    ~CListTextElementUI() override;
    const char* GetClass() const override { return "ListTextElementUI"; }
    void SetText(int column, const CDuiString& text);
    CDuiString GetText(int column) const;
    using CControlUI::GetText;
    using CControlUI::SetText;

  private:
    friend class CListUI;
    QTreeWidgetItem* item_;
    bool owned_by_list_ = false;
};

// A list of rows under a header of columns (a ListHeader child of ListHeaderItem elements).
class CListUI : public CContainerUI {
  public:
    CListUI();
    ~CListUI() override;
    const char* GetClass() const override { return "ListUI"; }
    // Rows: CListTextElementUI. A ListHeader adds its columns.
    bool Add(CControlUI* control) override;
    void RemoveAll() override;
    int GetCount() const override { return static_cast<int>(rows_.size()); }
    CControlUI* GetItemAt(int index) const override;
    CListHeaderUI* GetHeader() const { return header_.get(); }
    // The index of the selected row, -1 when none is.
    int GetCurSel() const;
    // Selects the row at index (-1: none).
    void SelectItem(int index);
    // The index of the row under pt (client coordinates of the window), -1 when none is.
    int ItemAt(POINT pt) const;
    // Removes (and deletes) the row at index; false when there is none.
    bool RemoveAt(int index);

  private:
    std::unique_ptr<CListHeaderUI> header_;
    std::vector<std::unique_ptr<CListTextElementUI>> rows_;
};

}  // namespace verdane
