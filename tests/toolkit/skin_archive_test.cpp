#include "toolkit/skin_archive.h"

#include <gtest/gtest.h>

#include "qt_test_support.h"
#include "support/test_support.h"
#include "toolkit/dialog_builder.h"
#include "toolkit/paint_manager.h"

namespace verdane {
namespace {

using testing::Local;
using testing::TempDir;

const char kTinyLayout[] =
    "<Window size=\"200,100\"><VerticalLayout><Label name=\"hello\" text=\"hi\"/>"
    "</VerticalLayout></Window>";

TEST(SkinArchiveTest, EntriesAreFoundByStoredNameIgnoringAsciiCase) {
    TempDir dir;
    const std::string zip = dir.File("skin.zip");
    ASSERT_TRUE(WriteArchive(zip, {{"MENU.XML", "menu", false},
                                   {Local("主页.xml"), "main-gbk", false},
                                   {"自定义词.xml", "custom-utf8", true},
                                   {"Big.xml", std::string(kMaxLayoutSize + 1, 'x'), false},
                                   {"Exact.xml", std::string(kMaxLayoutSize, 'y'), false}}));
    struct Case {
        std::string name;
        ArchiveStatus status;
        std::string data;
    } cases[] = {
        {"menu.xml", ArchiveStatus::kOk, "menu"},
        {"Menu.Xml", ArchiveStatus::kOk, "menu"},
        {Local("主页.xml"), ArchiveStatus::kOk, "main-gbk"},
        {Local("主页.XML"), ArchiveStatus::kOk, "main-gbk"},
        // Stored as UTF-8: the lookup in the local code page does not find it...
        {Local("自定义词.xml"), ArchiveStatus::kNoEntry, ""},
        // ...and the UTF-8 spelling of the GBK-stored name does not match either.
        {"主页.xml", ArchiveStatus::kNoEntry, ""},
        {"menu.xm", ArchiveStatus::kNoEntry, ""},
        {"big.xml", ArchiveStatus::kTooLarge, ""},
    };
    for (const Case& c : cases) {
        ByteString data = "stale";
        EXPECT_EQ(ReadArchiveEntry(zip, c.name, kMaxLayoutSize, &data), c.status) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    ByteString exact;
    EXPECT_EQ(ReadArchiveEntry(zip, "exact.xml", kMaxLayoutSize, &exact), ArchiveStatus::kOk);
    EXPECT_EQ(exact.size(), kMaxLayoutSize);
    EXPECT_EQ(ReadArchiveEntry(dir.File("none.zip"), "menu.xml", kMaxLayoutSize, &exact),
              ArchiveStatus::kNoArchive);
    EXPECT_TRUE(exact.empty());
}

TEST(SkinArchiveTest, OnlyAsciiLettersFoldCase) {
    EXPECT_TRUE(EqualsIgnoringAsciiCase("MENU_bk.PNG", "menu_BK.png"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("a", "b"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("ab", "a"));
    // 0xC1 and 0xE1 are Latin-1 upper and lower case of the same letter; not ASCII.
    EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC1", "\xE1"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
}

class ResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::EnsureApplication();
        CPaintManagerUI::SetResourcePath(dir_.path().c_str());
        CPaintManagerUI::SetResourceZip("skin.zip", false);
    }
    void TearDown() override { CPaintManagerUI::SetResourceZip("", false); }
    TempDir dir_;
};

TEST_F(ResourceTest, TheArchiveIsReadAfreshForEveryDocument) {
    CDialogBuilder builder;
    ASSERT_TRUE(WriteArchive(dir_.File("skin.zip"), {{"Messagebox.xml", kTinyLayout, false}}));
    std::unique_ptr<CControlUI> first(builder.Create("messagebox.xml"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetItemAt(0)->GetText(), "hi");

    // A new archive in place: the next document comes from it, not from a cached copy.
    std::string changed = kTinyLayout;
    changed.replace(changed.find("hi"), 2, "changed");
    ASSERT_TRUE(WriteArchive(dir_.File("skin.zip"), {{"Messagebox.xml", changed, false}}));
    std::unique_ptr<CControlUI> second(builder.Create("Messagebox.xml"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetItemAt(0)->GetText(), "changed");
}

TEST_F(ResourceTest, MissingOrOversizedDocumentsGiveNoControls) {
    CDialogBuilder builder;
    CPaintManagerUI pm;
    // No archive at all.
    EXPECT_EQ(builder.Create("menu.xml", nullptr, nullptr, &pm), nullptr);
    // An archive without the document, one too large, one that is not a layout.
    std::string padded = kTinyLayout;
    padded += std::string(kMaxLayoutSize, ' ');
    ASSERT_TRUE(WriteArchive(dir_.File("skin.zip"), {{"big.xml", padded, false},
                                                     {"text.xml", "not xml at all", false},
                                                     {"html.xml", "<html/>", false}}));
    for (const char* name : {"menu.xml", "big.xml", "text.xml", "html.xml"})
        EXPECT_EQ(builder.Create(name, nullptr, nullptr, &pm), nullptr) << name;
    // Attaching the missing tree leaves the manager without controls, and nothing breaks.
    EXPECT_FALSE(pm.AttachDialog(nullptr));
    EXPECT_EQ(pm.FindControl("hello"), nullptr);
    EXPECT_EQ(pm.FindControl(POINT{5, 5}), nullptr);
}

}  // namespace
}  // namespace verdane
