// The updater's message boxes: the system's standard box with a fixed text and caption.
//
// Tests (and any other unattended run) can answer the boxes in advance: while answers are
// scripted, no box is shown, each box takes the next scripted answer (OK when none is left),
// and every box is recorded.
#pragma once

#include <QWidget>
#include <vector>

#include "base/codepage.h"

namespace verdane {

enum class MessageIcon { kNone, kStop, kExclamation, kInformation };
enum class MessageButtons { kOk, kOkCancel };
enum MessageAnswer { kAnswerOk = 1, kAnswerCancel = 2 };

// Shows a modal box over owner (may be null) and returns the button pressed. UI thread only.
int ShowMessageBox(QWidget* owner, const ByteString& text, const ByteString& caption,
                   MessageIcon icon, MessageButtons buttons);

struct ShownMessage {
    ByteString text;
    ByteString caption;
    MessageIcon icon;
    MessageButtons buttons;
};

// Scripted answers; all of these belong to the UI thread.
void ScriptMessageAnswers(std::vector<int> answers);
void StopScriptingMessages();
std::vector<ShownMessage> TakeShownMessages();

// One of the system's own texts, written here in UTF-8, in the local code page.
inline ByteString L(const char* utf8) { return Utf8ToLocal(utf8); }

// The application's title (the executable's file name without extension) in local bytes.
ByteString AppTitle();

}  // namespace verdane
