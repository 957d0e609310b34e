#include "updater/message_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <deque>

#include "base/qt_text.h"

namespace verdane {
namespace {

struct Script {
    bool active = false;
    std::deque<int> answers;
    std::vector<ShownMessage> shown;
};

Script& TheScript() {
    static Script script;
    return script;
}

}  // namespace

ByteString AppTitle() {
    return FromQt(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

int ShowMessageBox(QWidget* owner, const ByteString& text, const ByteString& caption,
                   MessageIcon icon, MessageButtons buttons) {
    Script& script = TheScript();
    if (script.active) {
        script.shown.push_back({text, caption, icon, buttons});
        if (script.answers.empty()) return kAnswerOk;
        int answer = script.answers.front();
        script.answers.pop_front();
        return answer;
    }
    QMessageBox box(owner);
    box.setWindowTitle(ToQt(caption));
    box.setText(ToQt(text));
    switch (icon) {
        case MessageIcon::kNone:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::kStop:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::kExclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::kInformation:
            box.setIcon(QMessageBox::Information);
            break;
    }
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if (buttons == MessageButtons::kOkCancel)
        cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel ? cancel : ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    return box.clickedButton() == ok ? kAnswerOk : kAnswerCancel;
}

void ScriptMessageAnswers(std::vector<int> answers) {
    Script& script = TheScript();
    script.active = true;
    script.answers.assign(answers.begin(), answers.end());
}

void StopScriptingMessages() {
    Script& script = TheScript();
    script.active = false;
    script.answers.clear();
}

std::vector<ShownMessage> TakeShownMessages() {
    std::vector<ShownMessage> shown;
    shown.swap(TheScript().shown);
    return shown;
}

}  // namespace verdane
