#include "toolkit/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTextEdit>
#include <QTreeWidget>

#include "qt_test_support.h"

namespace verdane {
namespace {

using testing::Local;

class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::EnsureApplication(); }
};

TEST_F(ControlsTest, TextsCrossInTheLocalCodePage) {
    // Full-width punctuation, a character outside GBK (four bytes in GB18030), line breaks.
    const ByteString texts[] = {Local("数据库中已有本词的近义词，不能再添加了！"),
                                Local("表情😀与生僻字𠀀"), Local("一行\n两行"), ""};
    CLabelUI label;
    CButtonUI button;
    CEditUI edit;
    CRichEditUI rich;
    for (const ByteString& t : texts) {
        for (CControlUI* c : std::initializer_list<CControlUI*>{&label, &button, &rich}) {
            c->SetText(t);
            EXPECT_EQ(c->GetText(), t) << c->GetClass();
        }
    }
    label.SetText(texts[0]);
    EXPECT_EQ(static_cast<QLabel*>(label.GetWidget())->text(),
              QString::fromUtf8("数据库中已有本词的近义词，不能再添加了！"));
    edit.SetText(Local("单行"));
    EXPECT_EQ(edit.GetText(), Local("单行"));
    // Markup stays text.
    label.SetText("<b>x</b>");
    EXPECT_EQ(static_cast<QLabel*>(label.GetWidget())->textFormat(), Qt::PlainText);
}

TEST_F(ControlsTest, VisibilityIsTheControlsOwn) {
    CButtonUI button;
    EXPECT_TRUE(button.IsVisible());
    button.SetVisible(false);
    EXPECT_FALSE(button.IsVisible());
    button.SetAttribute("visible", "true");
    EXPECT_TRUE(button.IsVisible());
}

TEST_F(ControlsTest, ListRowsAreAddedFilledAndRemoved) {
    CListUI list;
    auto* header = new CListHeaderUI;
    auto* c0 = new CListHeaderItemUI;
    c0->SetAttribute("text", "词语");
    auto* c1 = new CListHeaderItemUI;
    c1->SetAttribute("text", "近义词");
    header->Add(c0);
    header->Add(c1);
    list.Add(header);
    auto* tree = static_cast<QTreeWidget*>(list.GetWidget());
    EXPECT_EQ(tree->columnCount(), 2);
    EXPECT_EQ(tree->headerItem()->text(1), QString::fromUtf8("近义词"));
    EXPECT_EQ(list.GetCount(), 0);

    for (int i = 0; i < 3; ++i) {
        auto* row = new CListTextElementUI;
        list.Add(row);  // filled after it was added, as the pages do
        row->SetText(0, Local("开心") + std::to_string(i));
        row->SetText(1, Local("高兴"));
    }
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QString::fromUtf8("开心2"));
    EXPECT_EQ(static_cast<CListTextElementUI*>(list.GetItemAt(1))->GetText(1), Local("高兴"));
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    // A row never added is the caller's and goes cleanly.
    CListTextElementUI loose;
    loose.SetText(0, "x");
}

TEST_F(ControlsTest, RichEditUndoAndClipboardOperations) {
    CRichEditUI rich;
    auto* edit = static_cast<QTextEdit*>(rich.GetWidget());
    rich.SetText(Local("原文"));
    EXPECT_FALSE(rich.CanUndo());
    rich.Undo();  // nothing to undo: unchanged
    EXPECT_EQ(rich.GetText(), Local("原文"));

    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText(QString::fromUtf8("内容"));
    EXPECT_EQ(rich.GetText(), Local("原文内容"));
    rich.Undo();
    EXPECT_EQ(rich.GetText(), Local("原文"));

    rich.SetSelAll();
    rich.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("原文"));
    rich.Cut();
    EXPECT_EQ(rich.GetText(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("原文"));
    rich.Paste();
    rich.Paste();
    EXPECT_EQ(rich.GetText(), Local("原文原文"));
}

}  // namespace
}  // namespace verdane
