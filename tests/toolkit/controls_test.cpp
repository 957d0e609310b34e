#include "toolkit/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QTextCursor>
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

// Marks are characters (code points) of GetText(): four-byte characters count one, a CR LF
// break two; they move with edits, typing beside them does not join them, and putting text in
// place of one is one step of undo.
TEST_F(ControlsTest, RichEditMarksFollowTheTextAndAreReplacedWhole) {
    using Mark = CRichEditUI::TextMark;
    CRichEditUI rich;
    auto* edit = static_cast<QTextEdit*>(rich.GetWidget());
    rich.SetText(Local("a𠀀b\r\nc美丽d\n末"));
    const std::vector<Mark> marks{{1, 2, "t1", "v1"}, {2, 6, "t2", "v2"}, {6, 7, "t3", "v3"}};
    rich.SetMarks(marks);
    EXPECT_EQ(rich.GetMarks(), marks);  // across the CR LF break, and side by side
    EXPECT_FALSE(rich.CanUndo());
    EXPECT_EQ(rich.GetText(), Local("a𠀀b\r\nc美丽d\n末"));  // formatting keeps the CR LF

    // Typing in front of the text moves every mark; typing right behind a mark does not join it.
    QTextCursor cursor(edit->document());
    cursor.insertText(QString::fromUtf8("前"));
    EXPECT_EQ(rich.GetText(), Local("前a𠀀b\r\nc美丽d\n末"));
    edit->setTextCursor(cursor);
    edit->moveCursor(QTextCursor::Right);
    edit->moveCursor(QTextCursor::Right);  // behind 𠀀
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(rich.GetText(), Local("前a𠀀xb\r\nc美丽d\n末"));
    EXPECT_EQ(rich.GetMarks(),
              (std::vector<Mark>{{2, 3, "t1", "v1"}, {4, 8, "t2", "v2"}, {8, 9, "t3", "v3"}}));

    ASSERT_TRUE(rich.ReplaceMark(2, Local("换成")));
    EXPECT_FALSE(rich.ReplaceMark(2, "x"));
    EXPECT_EQ(rich.GetText(), Local("前a𠀀xb\r\nc换成丽d\n末"));
    EXPECT_EQ(rich.GetMarks(), (std::vector<Mark>{{2, 3, "t1", "v1"}, {4, 8, "t2", "v2"}}));
    rich.Undo();
    EXPECT_EQ(rich.GetText(), Local("前a𠀀xb\r\nc美丽d\n末"));
    EXPECT_EQ(rich.GetMarks().size(), 3u);
    rich.SetText("plain");
    EXPECT_TRUE(rich.GetMarks().empty());
}

// A long article with thousands of marks: every mark lands on its passage with its own tip and
// value, the text stays byte for byte, and the document changes once for all of them (a
// change, and so a layout, per mark froze the window for a minute).
TEST_F(ControlsTest, RichEditMarksALongTextInOnePass) {
    using Mark = CRichEditUI::TextMark;
    // Paragraphs with LF and CR LF breaks, a four-byte character in each.
    const ByteString paragraph = Local("清晨𠀀我们走访了这座古城，老街上车水马龙。");
    ByteString text;
    std::vector<Mark> marks;
    size_t chars = 0;  // characters of text so far
    for (int i = 0; i < 6000; ++i) {
        text += paragraph;
        // "走访" (characters 5 and 6) and "车水马龙" (16 to 19) of the 21 of each paragraph.
        marks.push_back({chars + 5, chars + 7, "tip" + std::to_string(i), "a" + std::to_string(i)});
        marks.push_back({chars + 16, chars + 20, "", "b" + std::to_string(i)});
        chars += 21;
        text += i % 2 ? "\r\n" : "\n";
        chars += i % 2 ? 2 : 1;
    }
    // One mark from the last "。" across a CR LF break and a four-byte character.
    marks.push_back({chars - 3, chars + 3, "across", "c"});
    // Marks that overlap or lie outside the text are ignored.
    std::vector<Mark> given = marks;
    given.push_back({chars - 1, chars + 1, "overlap", ""});
    given.push_back({chars * 2, chars * 2 + 1, "outside", ""});
    text += paragraph;

    CRichEditUI rich;
    rich.GetWidget()->resize(600, 400);
    rich.GetWidget()->show();
    rich.SetText(text);
    auto* edit = static_cast<QTextEdit*>(rich.GetWidget());
    int changes = 0;
    QObject::connect(edit->document(), &QTextDocument::contentsChange,
                     [&changes](int, int, int) { ++changes; });
    rich.SetMarks(given);
    EXPECT_LE(changes, 3);
    EXPECT_EQ(rich.GetText(), text);
    const std::vector<Mark> got = rich.GetMarks();
    ASSERT_EQ(got.size(), marks.size());
    for (size_t i = 0; i < marks.size(); ++i) ASSERT_EQ(got[i], marks[i]) << "mark " << i;
    EXPECT_FALSE(rich.CanUndo());
}

TEST_F(ControlsTest, RichEditGivesBackExactlyWhatItHolds) {
    // Only the box's own paragraph breaks are "\n"; every other character, and the breaks a
    // text came with, come back unchanged.
    const char* texts[] = {
        "不\u00a0换行空格",  // no-break space
        "行\u2028分隔",      // line separator
        "回车\r单独",        // lone CR
        "\r开头与结尾\r",    // CR first and last
        "视窗\r\n换行\r\n",  // CR LF
        "混合\r\r\n\n\r末",  // CR, CR LF, LF, CR
        "段落\u2029分隔",    // paragraph separator
        "\n\n",              // empty paragraphs only
        "",
    };
    CRichEditUI rich;
    for (const char* utf8 : texts) {
        rich.SetText(Local(utf8));
        EXPECT_EQ(rich.GetText(), Local(utf8)) << utf8;
    }

    // Text the user types or pastes keeps its characters too.
    auto* edit = static_cast<QTextEdit*>(rich.GetWidget());
    rich.SetText("");
    edit->insertPlainText(QString::fromUtf8("甲\u00a0乙\u2028丙\n丁"));
    EXPECT_EQ(rich.GetText(), Local("甲\u00a0乙\u2028丙\n丁"));
}

TEST_F(ControlsTest, RichEditKeepsABreakWithItsTextWhenTheUserEdits) {
    CRichEditUI rich;
    auto* edit = static_cast<QTextEdit*>(rich.GetWidget());
    auto press = [&](int position, Qt::Key key) {
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(position);
        edit->setTextCursor(cursor);
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(edit, &e);
    };
    // Enter inside a paragraph that ended with a lone CR: the CR stays after its text and
    // the new break is the user's own.
    rich.SetText(Local("甲乙\r丙"));
    press(1, Qt::Key_Return);
    EXPECT_EQ(rich.GetText(), Local("甲\n乙\r丙"));
    // Enter at the start and at the end of that paragraph.
    rich.SetText(Local("甲乙\r丙"));
    press(0, Qt::Key_Return);
    EXPECT_EQ(rich.GetText(), Local("\n甲乙\r丙"));
    rich.SetText(Local("甲乙\r\n丙"));
    press(2, Qt::Key_Return);
    EXPECT_EQ(rich.GetText(), Local("甲乙\n\r\n丙"));
    // Joining two paragraphs removes the break between them and keeps the later one.
    rich.SetText(Local("甲\r乙\r\n丙"));
    press(2, Qt::Key_Backspace);  // at the start of 乙
    EXPECT_EQ(rich.GetText(), Local("甲乙\r\n丙"));
    // Undoing the join brings the paragraphs back, the removed break as one of the user's.
    rich.Undo();
    EXPECT_EQ(rich.GetText(), Local("甲\n乙\r\n丙"));
    // A paste of several lines into the middle of a paragraph.
    rich.SetText(Local("甲乙\r丙"));
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(1);
    edit->setTextCursor(cursor);
    edit->insertPlainText(QString::fromUtf8("一\n二"));
    EXPECT_EQ(rich.GetText(), Local("甲一\n二乙\r丙"));
}

}  // namespace
}  // namespace verdane
