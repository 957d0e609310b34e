/*
 * Checks the Win32-style dialog calls against Qt. GetOpenFileNameA is answered through a hook in
 * the test support, which records the title and filters shown. MessageBoxA either goes to a
 * recording sink or comes up as a real QMessageBox. InstallChineseQtTranslations switches Qt's own
 * dialog texts. The fixture makes sure the application exists and puts the current directory back
 * after each test, since an answered file dialog can move it.
 */
#include "toolkit/dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "qt_test_support.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::Local;

class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::EnsureApplication();
        old_dir_ = std::filesystem::current_path();
    }
    void TearDown() override { std::filesystem::current_path(old_dir_); }

    // Builds the request the file tests share. The filter string is pairs of display name and
    // pattern, closed by an extra zero byte, so "ini\0*.ini" reaches the dialog as "ini (*.ini)".
    OPENFILENAMEA Dialog(char* buffer, DWORD size) {
        OPENFILENAMEA ofn;
        ofn.lpstrFilter = "ini\0*.ini\0Text\0*.TXT\0\0";
        ofn.lpstrFile = buffer;
        ofn.nMaxFile = size;
        ofn.lpstrTitle = title_.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT;
        return ofn;
    }
    std::filesystem::path old_dir_;
    // Held in the local code page, the form the narrow calls take, so it can be compared byte for
    // byte with the recorded title.
    std::string title_ = Local("选择文件");
};

TEST_F(DialogsTest, AnsweredFileDialogGivesThePathAndMovesTheCurrentDirectory) {
    testing::TempDir dir;
    const std::string file = dir.File("words.txt");
    testing::WriteFile(file, "a=b\n");
    char buffer[260] = "";
    OPENFILENAMEA ofn = Dialog(buffer, sizeof buffer);
    testing::FileDialogRecord shown;
    testing::AnswerNextOpenFileDialog({file}, &shown);
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(std::string(buffer), file);
    // Without OFN_NOCHANGEDIR, a successful answer moves the current directory to the folder of
    // the chosen file.
    EXPECT_EQ(std::filesystem::current_path(), dir.path());
    EXPECT_EQ(shown.title, title_);
    EXPECT_EQ(shown.filters, (std::vector<std::string>{"ini (*.ini)", "Text (*.TXT)"}));

    // OFN_NOCHANGEDIR keeps the current directory.
    std::filesystem::current_path(old_dir_);
    // The directory is put back first so the check below can tell whether this second call moved
    // it.
    ofn.Flags |= OFN_NOCHANGEDIR;
    testing::AnswerNextOpenFileDialog({file});
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(std::filesystem::current_path(), old_dir_);
}

TEST_F(DialogsTest, SeveralFilesCancelAndTooSmallBuffers) {
    char buffer[260];
    OPENFILENAMEA ofn = Dialog(buffer, sizeof buffer);
    // Several files: the folder, then the names, each ending with a zero byte.
    testing::AnswerNextOpenFileDialog({"/tmp/a.txt", "/tmp/b.txt"});
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    // Worked length: "/tmp" plus its zero is 5 bytes, each name plus its zero adds 6, and the
    // final zero makes 18, so exactly those 18 bytes are compared.
    EXPECT_EQ(std::string(buffer, 18), std::string("/tmp\0a.txt\0b.txt\0\0", 18));
    // Cancelled.
    testing::AnswerNextOpenFileDialog({});
    // An empty answer stands for the user cancelling, and the call returns false.
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    // A path that does not fit.
    char small[8];
    OPENFILENAMEA tight = Dialog(small, sizeof small);
    testing::AnswerNextOpenFileDialog({"/tmp/too-long.txt"});
    // The 17-character path needs 18 bytes with its zero byte, but nMaxFile is 8, so the call
    // fails instead of returning a cut path.
    EXPECT_FALSE(GetOpenFileNameA(&tight));
}

TEST_F(DialogsTest, SystemMessageBoxesAreRecordedWhileASinkIsSet) {
    std::vector<testing::SystemBoxRecord> shown;
    // While the sink is set, the call is recorded and answered with IDOK. Clearing the sink right
    // after lets the next test bring up real boxes.
    testing::RecordSystemMessageBoxes(&shown);
    const std::string text = Local("请选择要导入的词库文件");
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), Local("提示").c_str(), MB_OK), IDOK);
    testing::RecordSystemMessageBoxes(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, text);
    EXPECT_EQ(shown[0].caption, Local("提示"));
    EXPECT_EQ(shown[0].owner, nullptr);
}

// The real system box, answered as it comes up: the icon its type asks for.
TEST_F(DialogsTest, SystemMessageBoxShowsTheIconItsTypeAsksFor) {
    const struct {
        UINT type;
        QMessageBox::Icon icon;
    } cases[] = {{MB_OK | MB_ICONERROR, QMessageBox::Critical},
                 {MB_ICONWARNING, QMessageBox::Warning},
                 {MB_ICONINFORMATION, QMessageBox::Information},
                 {MB_OK, QMessageBox::NoIcon}};
    for (const auto& c : cases) {
        // Starts at a value no icon has, so if no box ever comes up the check fails even for the
        // NoIcon case.
        QMessageBox::Icon shown = static_cast<QMessageBox::Icon>(-1);
        QTimer poll;
        // MessageBoxA blocks in its own modal loop. This timer fires inside that loop, reads the
        // icon of the active modal box and accepts the box, which is what makes the call return
        // IDOK.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->icon();
                box->accept();
            }
        });
        poll.start(20);
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), IDOK);
        EXPECT_EQ(shown, c.icon) << "type " << c.type;
    }
}

TEST_F(DialogsTest, QtsOwnDialogsSpeakChinese) {
    ASSERT_TRUE(InstallChineseQtTranslations());
    // A second install reports success again.
    EXPECT_TRUE(InstallChineseQtTranslations());  // a second call changes nothing
    // The system message box's button and the file dialog's own texts.
    QMessageBox box(QMessageBox::Information, "", "", QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "确定");
    QFileDialog dialog;
    // The dialog Qt draws itself is needed so that its button box exists as a child that can be
    // inspected.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* open = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text().toStdString(), "打开(&O)");
    // Installing the translations also leaves the default locale set to Chinese.
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
}

}  // namespace
}  // namespace verdane
