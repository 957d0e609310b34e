#include "rewrite/main_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMimeData>
#include <QScreen>
#include <QTextEdit>
#include <QToolTip>
#include <QWidget>

#include "app/menu_wnd.h"
#include "app/messagebox.h"
#include "app/startup.h"
#include "customwords/add_ci_page.h"
#include "customwords/protect_page.h"
#include "page_test_support.h"
#include "qt_test_support.h"
#include "customwords/switched_off_page.h"
#include "store/protected_words.h"
#include "store/settings.h"
#include "store/switched_off_pairs.h"
#include "support/dictionary_fixture.h"

namespace verdane {
namespace {

using testing::Local;

int g_end_requests = 0;
void CountEndRequest() { ++g_end_requests; }

void CloseAll(const char* class_name) {
    for (CWindowWnd* w : testing::LiveWindows(class_name)) DestroyWindow(w->GetHWND());
    testing::ProcessEvents();
}

class MainPageTest : public testing::SmallDictionaryTest {
  protected:
    void SetUp() override {
        SmallDictionaryTest::SetUp();
        testing::EnsureApplication();
        previous_ender_ = SetProcessEnder(CountEndRequest);
        g_end_requests = 0;
        hwnd_ = OpenMainPage(VERDANE_DIST_DIR);
        ASSERT_NE(hwnd_, nullptr);
        page_ = static_cast<CMainPage*>(WindowFromHandle(hwnd_));
    }
    void TearDown() override {
        CloseAll("MenuWnd");
        CloseAll("UIMainFrame");
        SetProcessEnder(previous_ender_);
        SmallDictionaryTest::TearDown();
    }
    CControlUI* Control(const char* name) { return page_->PaintManager().FindControl(name); }

    ProcessEnder previous_ender_ = nullptr;
    HWND hwnd_ = nullptr;
    CMainPage* page_ = nullptr;
};

TEST_F(MainPageTest, OpensCentredWithTheLayoutsSize) {
    RECT rc;
    GetWindowRect(hwnd_, &rc);
    EXPECT_EQ(rc.right - rc.left, 900);  // the layout's size, not the 600 x 320 of creation
    EXPECT_EQ(rc.bottom - rc.top, 580);
    // Centred on the work area, but never pushed past its top or left edge.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(rc.left, std::max(work.left(), work.center().x() - 450), 1);
    EXPECT_NEAR(rc.top, std::max(work.top(), work.center().y() - 290), 1);
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_FALSE(WidgetFromHandle(hwnd_)->windowIcon().isNull());  // the program icon
}

// Each mode button, clicked, from a source box and a result box with text in them.
TEST_F(MainPageTest, ModeButtonsRewriteTheSourceIntoTheResult) {
    struct Case {
        const char* button;
        const char* source;
        const char* result_before;
        const char* result_after;
    } cases[] = {
        {"4btn", "他自强不息，化为乌有。", "旧", "他发奋图强，子虚乌有。"},
        {"3btn", "老师傅进了城市", "旧", "师进了城市"},
        {"2btn", "美丽的城市", "旧", "漂亮的城市"},  // 城市=市: a one-character replacement,
        {"zdythbtn", "好小说", "旧", "佳长篇"},
        // An empty source: the four modes differ in what they leave behind.
        {"4btn", "", "旧", ""},
        {"3btn", "", "旧", "旧"},
        {"2btn", "", "旧", "旧"},
        {"zdythbtn", "", "旧", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " on \"" + c.source + "\"");
        Control("oldedit")->SetText(Local(c.source));
        Control("newedit")->SetText(Local(c.result_before));
        testing::Click(Control(c.button));
        EXPECT_EQ(Control("newedit")->GetText(), Local(c.result_after));
        EXPECT_EQ(Control("oldedit")->GetText(), Local(c.source));
    }
}

// A dictionary that cannot be read is told, never taken for one without synonyms.
TEST_F(MainPageTest, AnUnreadableDictionaryIsToldInsteadOfPassingTheTextOn) {
    testing::WriteFile(db_, std::string(4096, 'x'));
    std::vector<testing::MessageboxRecord> boxes;
    testing::AnswerMessageboxes("okBtn", &boxes);
    Control("oldedit")->SetText(Local("美丽的城市"));
    testing::Click(Control("4btn"));
    testing::StopAnsweringMessageboxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(LocalToUtf8(boxes[0].text).find("无法读取词库"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].owner, hwnd_);
    EXPECT_EQ(Control("newedit")->GetText(), "");
}

// Where character `at` of a one-line result box is drawn, in the box's viewport.
QPoint CharacterPoint(QTextEdit* edit, int at) {
    QTextCursor cursor(edit->document());
    cursor.setPosition(at);
    const QRect left = edit->cursorRect(cursor);
    cursor.setPosition(at + 1);
    const QRect right = edit->cursorRect(cursor);
    return {(left.x() + right.x()) / 2, left.center().y()};
}

// How many pixels of the character `at` have the colour.
int PixelsOfColour(QTextEdit* edit, int at, QColor colour) {
    const QImage image = edit->viewport()->grab().toImage();
    QTextCursor cursor(edit->document());
    cursor.setPosition(at);
    const QRect left = edit->cursorRect(cursor);
    cursor.setPosition(at + 1);
    const int right = edit->cursorRect(cursor).x();
    int n = 0;
    for (int x = left.x() + 1; x < right; ++x) {
        for (int y = left.top(); y <= left.bottom(); ++y) {
            if (image.pixelColor(x * image.width() / edit->viewport()->width(),
                                 y * image.height() / edit->viewport()->height()) == colour)
                ++n;
        }
    }
    return n;
}

// A rewrite marks what it changed and counts it; the original words show on the pointer; the
// edit menu opened on a marked passage puts its original back; copying gives plain text.
TEST_F(MainPageTest, ChangesAreMarkedCountedAndRevertedFromTheEditMenu) {
    auto* box = static_cast<CRichEditUI*>(Control("newedit"));
    auto* edit = static_cast<QTextEdit*>(box->GetWidget());
    Control("oldedit")->SetText(Local("美丽的城市，漂亮的小说"));
    testing::Click(Control("2btn"));
    ASSERT_EQ(box->GetText(), Local("漂亮的城市，好看的长篇"));
    using Mark = CRichEditUI::TextMark;
    EXPECT_EQ(box->GetMarks(), (std::vector<Mark>{{0, 2, Local("原文：美丽"), Local("美丽")},
                                                  {6, 8, Local("原文：漂亮"), Local("漂亮")},
                                                  {9, 11, Local("原文：小说"), Local("小说")}}));
    EXPECT_EQ(Control("status")->GetText(), Local("替换 3 处，改写率 54.5%"));

    // Drawn on the layout's mark colour; the text between changes is not.
    const QColor mark_colour(0xFF, 0xE0, 0x8A);
    testing::ProcessEvents();
    EXPECT_GT(PixelsOfColour(edit, 6, mark_colour), 20);
    EXPECT_EQ(PixelsOfColour(edit, 5, mark_colour), 0);

    // The tooltip of a marked passage is its original.
    QHelpEvent help(QEvent::ToolTip, CharacterPoint(edit, 7),
                    edit->viewport()->mapToGlobal(CharacterPoint(edit, 7)));
    QApplication::sendEvent(edit->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("原文：漂亮"));
    QToolTip::hideText();

    // Copying gives the plain text, nothing else.
    box->SetSelAll();
    box->Copy();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
    EXPECT_EQ(copied->text(), QString::fromUtf8("漂亮的城市，好看的长篇"));

    // The edit menu on unmarked text has the five items only; on a marked passage one more,
    // which puts the original back and updates the figures.
    const auto open_menu_at = [&](int character) {
        QTest::mousePress(edit->viewport(), Qt::RightButton, {}, CharacterPoint(edit, character));
        const std::vector<CWindowWnd*> menus = testing::LiveWindows("MenuWnd");
        return menus.size() == 1 ? static_cast<CMenuWnd*>(menus[0]) : nullptr;
    };
    CMenuWnd* menu = open_menu_at(2);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->PaintManager().FindControl("revert")->IsVisible());
    CloseAll("MenuWnd");
    menu = open_menu_at(7);
    ASSERT_NE(menu, nullptr);
    CControlUI* revert = menu->PaintManager().FindControl("revert");
    ASSERT_TRUE(revert->IsVisible());
    EXPECT_EQ(revert->GetText(), Local("还原此处"));
    RECT rc;
    GetWindowRect(menu->GetHWND(), &rc);
    EXPECT_EQ(rc.bottom - rc.top, 190 + 31 + 30);  // room for the items and their line
    testing::Click(revert);
    testing::ProcessEvents();
    EXPECT_EQ(box->GetText(), Local("漂亮的城市，漂亮的长篇"));
    EXPECT_EQ(box->GetMarks(), (std::vector<Mark>{{0, 2, Local("原文：美丽"), Local("美丽")},
                                                  {9, 11, Local("原文：小说"), Local("小说")}}));
    EXPECT_EQ(Control("status")->GetText(), Local("替换 2 处，改写率 36.4%"));
    // One step of undo takes the revert back (the passage no longer marked).
    box->Undo();
    EXPECT_EQ(box->GetText(), Local("漂亮的城市，好看的长篇"));
}

// 清空 is one step of undo like any edit: 撤销 and Ctrl+Z bring the marked result back. The
// figures leave with the text and come back with it.
TEST_F(MainPageTest, ClearingTheResultIsUndoneAndTakesTheFiguresAlong) {
    auto* box = static_cast<CRichEditUI*>(Control("newedit"));
    auto* edit = static_cast<QTextEdit*>(box->GetWidget());
    Control("oldedit")->SetText(Local("美丽的城市，漂亮的小说"));
    testing::Click(Control("2btn"));
    const ByteString result = box->GetText();
    const std::vector<CRichEditUI::TextMark> marks = box->GetMarks();
    ASSERT_EQ(marks.size(), 3u);
    const ByteString figures = Local("替换 3 处，改写率 54.5%");
    ASSERT_EQ(Control("status")->GetText(), figures);

    const auto menu_item = [&](const char* item) {
        testing::RightPress(box);
        const std::vector<CWindowWnd*> menus = testing::LiveWindows("MenuWnd");
        ASSERT_EQ(menus.size(), 1u) << item;
        testing::Click(static_cast<CMenuWnd*>(menus[0])->PaintManager().FindControl(item));
        testing::ProcessEvents();
    };
    menu_item("clear");
    EXPECT_EQ(box->GetText(), "");
    EXPECT_EQ(Control("status")->GetText(), "");
    menu_item("undo");
    EXPECT_EQ(box->GetText(), result);
    EXPECT_EQ(box->GetMarks(), marks);
    EXPECT_EQ(Control("status")->GetText(), figures);

    menu_item("clear");
    EXPECT_EQ(Control("status")->GetText(), "");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->GetText(), result);
    EXPECT_EQ(Control("status")->GetText(), figures);

    // Emptied any other way (all selected and deleted), the figures go too.
    box->SetSelAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(box->GetText(), "");
    EXPECT_EQ(Control("status")->GetText(), "");
    // Typing into the empty box brings no figures.
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(Control("status")->GetText(), "");
}

// A long source keeps the busy cursor up while it is rewritten, a short one does not; none is
// left behind.
TEST_F(MainPageTest, ALongRewriteShowsTheBusyCursor) {
    auto* box = static_cast<CRichEditUI*>(Control("newedit"));
    bool busy_seen = false;
    QObject::connect(static_cast<QTextEdit*>(box->GetWidget())->document(),
                     &QTextDocument::contentsChange, [&busy_seen](int, int, int) {
                         const QCursor* cursor = QGuiApplication::overrideCursor();
                         if (cursor && cursor->shape() == Qt::WaitCursor) busy_seen = true;
                     });
    const ByteString sentence = Local("美丽的城市，漂亮的小说。\n");
    ByteString long_source;
    for (int i = 0; i < 10000; ++i) long_source += sentence;  // 130,000 characters
    for (const ByteString& source : {sentence, long_source}) {
        busy_seen = false;
        Control("oldedit")->SetText(source);
        testing::Click(Control("2btn"));
        EXPECT_EQ(busy_seen, source.size() > sentence.size());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(box->GetMarks().empty());
    }
}

// The protected word page adds the pasted words and removes the selected one; every rewrite
// of the main page keeps them.
TEST_F(MainPageTest, ProtectedWordsFromTheirPageAreKeptByTheRewrite) {
    testing::Click(Control("protectbtn"));
    CProtectPage* page = nullptr;
    for (CWindowWnd* w : testing::LiveWindows("UIMainFrame")) {
        if (auto* p = dynamic_cast<CProtectPage*>(w)) page = p;
    }
    ASSERT_NE(page, nullptr);
    CPaintManagerUI& pm = page->PaintManager();
    pm.FindControl("edtwords")->SetText(Local("美丽\n  小说 \n\n城市"));
    testing::Click(pm.FindControl("btnadd"));
    auto* list = static_cast<CListUI*>(pm.FindControl("protectlist"));
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(static_cast<CListTextElementUI*>(list->GetItemAt(1))->GetText(0), Local("小说"));
    EXPECT_EQ(pm.FindControl("total")->GetText(), Local("总数：3"));
    EXPECT_EQ(pm.FindControl("edtwords")->GetText(), "");

    list->SelectItem(2);
    testing::Click(pm.FindControl("btnremove"));
    std::vector<ByteString> stored;
    ASSERT_TRUE(ProtectedWordStore(db_).List(stored));
    EXPECT_EQ(stored, (std::vector<ByteString>{Local("美丽"), Local("小说")}));
    EXPECT_EQ(pm.FindControl("total")->GetText(), Local("总数：2"));

    Control("oldedit")->SetText(Local("美丽的城市，漂亮的小说"));
    testing::Click(Control("2btn"));
    EXPECT_EQ(Control("newedit")->GetText(), Local("美丽的城市，好看的小说"));
    EXPECT_EQ(Control("status")->GetText(), Local("替换 1 处，改写率 18.2%"));
}

// 保持词语完整 keeps the words of the source whole and is remembered in the dictionary.
TEST_F(MainPageTest, KeepingWordsWholeIsChosenOnThePageAndRemembered) {
    SetLexiconFile(std::string(VERDANE_DIST_DIR) + "/lexicon.dat");
    ASSERT_TRUE(SynonymDictionary::AddCustomPair(Local("保守"), Local("守旧")));
    Control("oldedit")->SetText(Local("确保守护进程"));
    testing::Click(Control("zdythbtn"));
    EXPECT_EQ(Control("newedit")->GetText(), Local("确守旧护进程"));

    auto* keep = static_cast<CCheckBoxUI*>(Control("keepwords"));
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->IsSelected());
    testing::Click(keep);
    ASSERT_TRUE(keep->IsSelected());
    bool stored = false;
    ASSERT_TRUE(SettingStore(db_).GetFlag(kKeepWordsSetting, &stored));
    EXPECT_TRUE(stored);
    testing::Click(Control("zdythbtn"));
    EXPECT_EQ(Control("newedit")->GetText(), Local("确保守护进程"));

    // A new main window opens with the box ticked.
    CloseAll("UIMainFrame");
    hwnd_ = OpenMainPage(VERDANE_DIST_DIR);
    ASSERT_NE(hwnd_, nullptr);
    page_ = static_cast<CMainPage*>(WindowFromHandle(hwnd_));
    EXPECT_TRUE(static_cast<CCheckBoxUI*>(Control("keepwords"))->IsSelected());
    // A lexicon that cannot be read is told, and the box is cleared.
    SetLexiconFile(dir_.File("missing.dat"));
    testing::Click(Control("keepwords"));
    std::vector<testing::MessageboxRecord> boxes;
    testing::AnswerMessageboxes("okBtn", &boxes);
    testing::Click(Control("keepwords"));
    testing::StopAnsweringMessageboxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(LocalToUtf8(boxes[0].text).find("无法保持词语完整"), std::string::npos);
    EXPECT_FALSE(static_cast<CCheckBoxUI*>(Control("keepwords"))->IsSelected());
    SetLexiconFile("");
}

// A marked change's pair is switched off from the edit menu; the switched-off page switches it
// on again.
TEST_F(MainPageTest, APairIsSwitchedOffFromItsMarkAndOnAgainFromItsPage) {
    auto* box = static_cast<CRichEditUI*>(Control("newedit"));
    auto* edit = static_cast<QTextEdit*>(box->GetWidget());
    Control("oldedit")->SetText(Local("美丽的城市，漂亮的小说"));
    testing::Click(Control("2btn"));
    ASSERT_EQ(box->GetText(), Local("漂亮的城市，好看的长篇"));
    QTest::mousePress(edit->viewport(), Qt::RightButton, {}, CharacterPoint(edit, 7));
    std::vector<CWindowWnd*> menus = testing::LiveWindows("MenuWnd");
    ASSERT_EQ(menus.size(), 1u);
    CControlUI* item = static_cast<CMenuWnd*>(menus[0])->PaintManager().FindControl("switchoff");
    ASSERT_TRUE(item->IsVisible());
    EXPECT_EQ(item->GetText(), Local("不再使用此替换"));
    testing::Click(item);
    testing::ProcessEvents();
    // The place gets its original back, and no later rewrite uses the pair.
    EXPECT_EQ(box->GetText(), Local("漂亮的城市，漂亮的长篇"));
    WordPairs off;
    ASSERT_TRUE(SwitchedOffPairStore(db_).List(off));
    EXPECT_EQ(off, (WordPairs{{Local("漂亮"), Local("好看")}}));
    testing::Click(Control("2btn"));
    EXPECT_EQ(box->GetText(), Local("漂亮的城市，漂亮的长篇"));

    testing::Click(Control("offbtn"));
    CSwitchedOffPage* page = nullptr;
    for (CWindowWnd* w : testing::LiveWindows("UIMainFrame")) {
        if (auto* p = dynamic_cast<CSwitchedOffPage*>(w)) page = p;
    }
    ASSERT_NE(page, nullptr);
    CPaintManagerUI& pm = page->PaintManager();
    auto* list = static_cast<CListUI*>(pm.FindControl("offlist"));
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(static_cast<CListTextElementUI*>(list->GetItemAt(0))->GetText(1), Local("好看"));
    EXPECT_EQ(pm.FindControl("total")->GetText(), Local("总数：1"));
    list->SelectItem(0);
    testing::Click(pm.FindControl("btnon"));
    EXPECT_EQ(list->GetCount(), 0);
    ASSERT_TRUE(SwitchedOffPairStore(db_).List(off));
    EXPECT_TRUE(off.empty());
    testing::Click(Control("2btn"));
    EXPECT_EQ(box->GetText(), Local("漂亮的城市，好看的长篇"));
}

TEST_F(MainPageTest, EachClickOnCustomWordsOpensOneMoreCentredPage) {
    testing::Click(Control("zdybtn"));
    testing::Click(Control("zdybtn"));
    std::vector<HWND> pages;
    for (CWindowWnd* w : testing::LiveWindows("UIMainFrame")) {
        if (w != page_) pages.push_back(w->GetHWND());
    }
    ASSERT_EQ(pages.size(), 2u);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    for (HWND h : pages) {
        ASSERT_NE(dynamic_cast<CAddCiPage*>(WindowFromHandle(h)), nullptr);
        RECT rc;
        GetWindowRect(h, &rc);
        EXPECT_EQ(rc.right - rc.left, 600);  // its layout's size
        EXPECT_NEAR((rc.left + rc.right) / 2, work.center().x(), 1);
        EXPECT_NEAR((rc.top + rc.bottom) / 2, work.center().y(), 1);
    }
    // Closing one page with its own button leaves the others.
    auto* first = static_cast<CAddCiPage*>(WindowFromHandle(pages[0]));
    testing::Click(first->PaintManager().FindControl("closebtn"));
    EXPECT_TRUE(testing::WaitUntil([&] { return !IsWindow(pages[0]); }));
    EXPECT_TRUE(IsWindow(pages[1]));
    EXPECT_TRUE(IsWindow(hwnd_));
}

TEST_F(MainPageTest, RightPressOnEitherBoxOpensTheEditMenuAndOnAButtonNothing) {
    for (const char* name : {"oldedit", "newedit"}) {
        SCOPED_TRACE(name);
        testing::RightPress(Control(name));
        const std::vector<CWindowWnd*> menus = testing::LiveWindows("MenuWnd");
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(GetParent(menus[0]->GetHWND()), hwnd_);
        CloseAll("MenuWnd");
    }
    testing::RightPress(Control("4btn"));
    EXPECT_TRUE(testing::LiveWindows("MenuWnd").empty());
}

TEST_F(MainPageTest, CloseButtonEndsTheProcessAndTheSystemCloseEndsTheLoop) {
    testing::Click(Control("closebtn"));
    EXPECT_EQ(g_end_requests, 1);

    PostMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(testing::RunMessageLoop(), 0);
    EXPECT_TRUE(IsWindow(hwnd_));  // the loop ends; the window is left to the process's end
}

TEST_F(MainPageTest, MaximiseAndRestoreButtonsSwap) {
    testing::Click(Control("maxbtn"));
    EXPECT_TRUE(IsZoomed(hwnd_));
    EXPECT_FALSE(Control("maxbtn")->IsVisible());
    ASSERT_TRUE(Control("restorebtn")->IsVisible());
    testing::Click(Control("restorebtn"));
    EXPECT_FALSE(IsZoomed(hwnd_));
    EXPECT_TRUE(Control("maxbtn")->IsVisible());
}

}  // namespace
}  // namespace verdane
