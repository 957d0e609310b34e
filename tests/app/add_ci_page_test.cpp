#include "customwords/add_ci_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <QTest>
#include <QTreeWidget>

#include "app/messagebox.h"
#include "app/startup.h"
#include "page_test_support.h"
#include "qt_test_support.h"
#include "rewrite/main_page.h"
#include "support/dictionary_fixture.h"
#include "test_page.h"
#include "toolkit/dialogs.h"

namespace verdane {
namespace {

using testing::Local;

class AddCiPageTest : public testing::SmallDictionaryTest {
  protected:
    void SetUp() override {
        SmallDictionaryTest::SetUp();
        testing::EnsureApplication();
        testing::UseBuiltSkin();
        OpenCustomWordPage();
        for (CWindowWnd* w : testing::LiveWindows("UIMainFrame")) {
            if (auto* page = dynamic_cast<CAddCiPage*>(w)) page_ = page;
        }
        ASSERT_NE(page_, nullptr);
        testing::AnswerMessageboxes("okBtn", &boxes_);
        testing::RecordSystemMessageBoxes(&system_boxes_);
    }
    void TearDown() override {
        testing::StopAnsweringMessageboxes();
        testing::RecordSystemMessageBoxes(nullptr);
        if (page_) DestroyWindow(page_->GetHWND());
        testing::ProcessEvents();
        SmallDictionaryTest::TearDown();
    }
    CControlUI* Control(const char* name) { return page_->PaintManager().FindControl(name); }
    void Press(const char* button) { testing::Click(Control(button)); }
    // The list's rows as "head=replacement", UTF-8.
    std::vector<std::string> ListRows() {
        std::vector<std::string> rows;
        CControlUI* list = Control("zdylist");
        for (int i = 0; i < list->GetCount(); ++i) {
            auto* row = static_cast<CListTextElementUI*>(list->GetItemAt(i));
            rows.push_back(LocalToUtf8(row->GetText(0)) + "=" + LocalToUtf8(row->GetText(1)));
        }
        return rows;
    }
    std::string Total() { return LocalToUtf8(Control("total")->GetText()); }
    void Query(const char* ending) {
        Control("edtbenci")->SetText(Local(ending));
        Press("btnquery");
    }
    void Damage() { testing::WriteFile(db_, std::string(4096, 'x')); }
    // Presses btnimport and waits for the import to end.
    void Import() {
        Press("btnimport");
        EXPECT_TRUE(
            testing::WaitUntil([&] { return !page_->IsImporting(); }, std::chrono::seconds(20)));
    }

    CAddCiPage* page_ = nullptr;
    std::vector<testing::MessageboxRecord> boxes_;
    std::vector<testing::SystemBoxRecord> system_boxes_;
};

using Rows = std::vector<std::string>;

TEST_F(AddCiPageTest, QueryListsTheUsersPairsWhoseHeadWordEndsWithTheText) {
    struct Case {
        const char* ending;
        Rows rows;
    } cases[] = {
        // Every custom pair with both parts; 空的 (empty replacement) and the NULL head are not
        // listed, nor shipped pairs or a flag other than 1.
        {"",
         {"面对现实=面对", "好=佳", "It's=它是", "小说=长篇", "说明=解释", "ABC=甲乙", "a%b=百分"}},
        {"说", {"小说=长篇"}},  // an ending, not a beginning (说明)
        {"对", {}},             // nor the middle (面对现实)
        {"现实", {"面对现实=面对"}},
        {"丽", {}},  // 美丽 is shipped
        {"词", {}},  // 旧词 has flag 2
        {"abc", {"ABC=甲乙"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        Query(c.ending);
        EXPECT_EQ(ListRows(), c.rows);
        EXPECT_EQ(Total(), "总数：" + std::to_string(c.rows.size()));
    }
}

TEST_F(AddCiPageTest, QueryOfAnUnreadableDictionaryEmptiesTheListAndKeepsTheLabel) {
    Query("说");
    ASSERT_EQ(Total(), "总数：1");
    Damage();
    Query("");
    EXPECT_TRUE(ListRows().empty());
    EXPECT_EQ(Total(), "总数：1");
}

TEST_F(AddCiPageTest, AddAppendsARowAndRefusalsSayWhy) {
    Query("说");
    Control("edtbenci")->SetText(Local("古城"));
    Control("edtjinyici")->SetText(Local("故城"));
    Press("btnadd");
    EXPECT_EQ(ListRows(), (Rows{"小说=长篇", "古城=故城"}));
    EXPECT_EQ(Total(), "总数：1");  // the label is left as it was
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(LocalToUtf8(Control("edtbenci")->GetText()), "古城");

    // A head word that already has a pair: the dictionary refuses the duplicate.
    Control("edtjinyici")->SetText(Local("旧城"));
    Press("btnadd");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(LocalToUtf8(boxes_[0].text), "数据库中已有本词的近义词，不能再添加了！");
    EXPECT_EQ(LocalToUtf8(boxes_[0].caption), "提示");
    EXPECT_EQ(boxes_[0].owner, nullptr);
    EXPECT_EQ(ListRows().size(), 2u);

    // Any other failure has a message of its own.
    Damage();
    Control("edtbenci")->SetText(Local("新词"));
    Press("btnadd");
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_NE(LocalToUtf8(boxes_[1].text), "数据库中已有本词的近义词，不能再添加了！");
    EXPECT_NE(LocalToUtf8(boxes_[1].text).find("词库"), std::string::npos) << boxes_[1].text;
    EXPECT_EQ(ListRows().size(), 2u);
}

TEST_F(AddCiPageTest, ImportAppendsThePairsOfEveryLineAfterTheListedRows) {
    // One line per rule of the word list format, in the local code page.
    const std::string list = Local(
        "甲=乙\r\n"      // a plain pair, CR LF
        "丙|丁=戊|己\n"  // alternatives after "|" are dropped from both fields
        "庚=辛=壬\n"     // a second "=" belongs to the replacement
        "=癸\n"          // an empty head word: refused
        "没有等号\n"     // no "=": nothing
        "同=同\n"        // equal fields: nothing
        "空=\n"          // an empty replacement: refused
        " 前 = 后 \n"    // blanks around the words are dropped
        "\n"             // blank
        "好=优\n"        // 好 already has a pair: refused, not listed
        "尾=末");        // the last line without a line end
    testing::WriteFile(dir_.File("words.txt"), list);
    Query("说");
    testing::FileDialogRecord shown;
    testing::AnswerNextOpenFileDialog({dir_.File("words.txt")}, &shown);
    Import();
    EXPECT_EQ(ListRows(),
              (Rows{"小说=长篇", "甲=乙", "丙=戊", "庚=辛=壬", "前=后", "尾=末"}));
    EXPECT_EQ(Total(), "总数：6");
    EXPECT_EQ(LocalToUtf8(shown.title), "选择文件");
    EXPECT_EQ(shown.filters, (std::vector<std::string>{"ini (*.ini)", "Text (*.TXT)",
                                                       "CSV/TSV (*.csv *.tsv)"}));
    EXPECT_NE(shown.flags & OFN_ALLOWMULTISELECT, 0u);
    EXPECT_TRUE(system_boxes_.empty());

    // The pairs are in the dictionary: a query finds them.
    Query("尾");
    EXPECT_EQ(ListRows(), (Rows{"尾=末"}));
}

TEST_F(AddCiPageTest, SeveralChosenFilesAreImportedEachInTurn) {
    testing::WriteFile(dir_.File("a.txt"), Local("一=壹\n二=贰\n"));
    testing::WriteFile(dir_.File("b.txt"),
                       "\xEF\xBB\xBF"
                       "三=叁\n");  // UTF-8 with a mark
    testing::AnswerNextOpenFileDialog({dir_.File("a.txt"), dir_.File("b.txt")});
    Import();
    EXPECT_EQ(ListRows(), (Rows{"一=壹", "二=贰", "三=叁"}));
    EXPECT_EQ(Total(), "总数：3");
    // One summary box, a line for each file.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(LocalToUtf8(boxes_[0].text),
              "a.txt（格式：本词=近义词）：已添加 2 对，跳过 0 行，词库已有本词 0 对，拒绝 0 行\n"
              "b.txt（格式：本词=近义词）：已添加 1 对，跳过 0 行，词库已有本词 0 对，拒绝 0 行");
}

// The summary box names the first three files and counts the others, so that it stays readable.
TEST_F(AddCiPageTest, ASummaryOfManyFilesCountsTheRest) {
    std::vector<std::string> paths;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
        paths.push_back(dir_.File(name));
        testing::WriteFile(paths.back(), std::string(name) + "\t" + name + "x\n");
    }
    testing::AnswerNextOpenFileDialog(paths);
    Import();
    EXPECT_EQ(ListRows().size(), 5u);
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string text = LocalToUtf8(boxes_[0].text);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "a.txt（格式：TSV）：已添加 1 对，跳过 0 行，词库已有本词 0 对，拒绝 0 行");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "……另有 2 个文件");
}

// A CSV file from a spreadsheet: the header row and a row with a quoted comma; the summary names
// the format.
TEST_F(AddCiPageTest, ImportOfACsvFileSaysItsFormat) {
    testing::WriteFile(dir_.File("words.csv"),
                       "\xEF\xBB\xBF本词,近义词\r\n"
                       "古城,故城\r\n"
                       "\"晴,朗\",晴天\r\n"
                       "好,优\r\n");  // 好 already has a pair
    testing::AnswerNextOpenFileDialog({dir_.File("words.csv")});
    Import();
    EXPECT_EQ(ListRows(), (Rows{"古城=故城", "晴,朗=晴天"}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(LocalToUtf8(boxes_[0].text),
              "words.csv（格式：CSV）：已添加 2 对，跳过 1 行，词库已有本词 1 对，拒绝 0 行");
}

// A list that cannot be read right is refused whole and the user is told where; the other
// chosen files are still imported.
TEST_F(AddCiPageTest, ARefusedListIsToldAndNothingOfItIsStored) {
    testing::WriteFile(dir_.File("a.txt"), "古城=故城\n小城=小镇\xFF\n");  // UTF-8, one bad byte
    testing::WriteFile(dir_.File("b.txt"), Local("一=壹\n二=贰\n"));
    testing::AnswerNextOpenFileDialog({dir_.File("a.txt"), dir_.File("b.txt")});
    Import();
    EXPECT_EQ(ListRows(), (Rows{"一=壹", "二=贰"}));
    EXPECT_EQ(Total(), "总数：2");
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string message = LocalToUtf8(boxes_[0].text);
    EXPECT_NE(message.find("a.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("2"), std::string::npos) << message;  // the line
    Query("城");
    EXPECT_TRUE(ListRows().empty());
}

// A dictionary that cannot take the pairs: the import stops, keeps nothing and says why.
TEST_F(AddCiPageTest, AnImportThatCannotBeWrittenKeepsNothing) {
    testing::WriteFile(dir_.File("a.txt"), Local("一=壹\n二=贰\n"));
    Damage();
    testing::AnswerNextOpenFileDialog({dir_.File("a.txt")});
    Import();
    EXPECT_TRUE(ListRows().empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(LocalToUtf8(boxes_[0].text).find("词库"), std::string::npos) << boxes_[0].text;
    EXPECT_TRUE(Control("btnimport")->IsEnabled());
}

// A right press on a listed row offers 删除 and 修改… for that pair; the dictionary, the list
// and the total follow. A press below the rows offers nothing.
TEST_F(AddCiPageTest, ARowsMenuRemovesAndChangesTheUsersPair) {
    Query("说");
    Query("");
    ASSERT_EQ(ListRows().size(), 7u);
    auto* list = static_cast<CListUI*>(Control("zdylist"));
    auto* tree = static_cast<QTreeWidget*>(list->GetWidget());
    const auto right_press_row = [&](int row) {
        const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, rect.center());
    };
    std::vector<ByteString> items;

    // 删除 on the row of 小说.
    testing::AnswerNextPopupMenu(0, &items);
    right_press_row(3);
    EXPECT_EQ(items, (std::vector<ByteString>{Local("删除"), Local("修改…")}));
    EXPECT_EQ(ListRows(), (Rows{"面对现实=面对", "好=佳", "It's=它是", "说明=解释", "ABC=甲乙",
                                "a%b=百分"}));
    EXPECT_EQ(Total(), "总数：6");
    WordPairs found;
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs(Local("小说"), found));
    EXPECT_TRUE(found.empty());

    // 修改… on the row of 好: the dialog starts with the pair; the change is stored in place.
    std::vector<ByteString> shown;
    testing::AnswerNextInputDialog(std::vector<ByteString>{Local("好的"), Local("佳的")}, &shown);
    testing::AnswerNextPopupMenu(1);
    right_press_row(1);
    EXPECT_EQ(shown, (std::vector<ByteString>{Local("好"), Local("佳")}));
    EXPECT_EQ(ListRows()[1], "好的=佳的");
    EXPECT_EQ(SynonymDictionary::LoadPairs(ReplacementMode::Custom)[1],
              (WordPair{Local("好的"), Local("佳的")}));

    // A change to a head word that has a pair already is refused and changes nothing; so is a
    // cancelled dialog.
    testing::AnswerNextInputDialog(std::vector<ByteString>{Local("美丽"), Local("x")});
    testing::AnswerNextPopupMenu(1);
    right_press_row(1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, Local("数据库中已有本词的近义词，不能再添加了！"));
    testing::AnswerNextInputDialog(std::nullopt);
    testing::AnswerNextPopupMenu(1);
    right_press_row(1);
    EXPECT_EQ(ListRows()[1], "好的=佳的");
    EXPECT_EQ(boxes_.size(), 1u);

    // Below the last row: no menu.
    items.clear();
    testing::AnswerNextPopupMenu(0, &items);
    QTest::mousePress(tree->viewport(), Qt::RightButton, {},
                      QPoint(10, tree->viewport()->height() - 3));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(ListRows().size(), 6u);
    testing::AnswerNextPopupMenu(-1);  // the answer not taken
    TrackPopupMenuA(nullptr, {0, 0}, {});
}

TEST_F(AddCiPageTest, CancelledFileDialogAsksForAFile) {
    Query("说");
    testing::AnswerNextOpenFileDialog({});
    Import();
    ASSERT_EQ(system_boxes_.size(), 1u);
    EXPECT_EQ(LocalToUtf8(system_boxes_[0].text), "请选择要导入的词库文件");
    EXPECT_EQ(LocalToUtf8(system_boxes_[0].caption), "提示");
    EXPECT_EQ(Total(), "总数：1");
}

TEST(ChosenPathsTest, OnePathOrAFolderWithNames) {
    const char one[] = "/d/a.txt\0";
    EXPECT_EQ(ChosenPaths(one, sizeof one), (std::vector<std::string>{"/d/a.txt"}));
    const char several[] = "/d\0a.txt\0b.ini\0";
    EXPECT_EQ(ChosenPaths(several, sizeof several),
              (std::vector<std::string>{"/d/a.txt", "/d/b.ini"}));
    const char none[] = "\0";
    EXPECT_TRUE(ChosenPaths(none, sizeof none).empty());
}

}  // namespace
}  // namespace verdane
