// Helpers for tests of real Qt windows (offscreen).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace verdane::testing {

// The process's one QApplication, made on first use.
void EnsureApplication();
// Handles events until done() holds or timeout passes; returns done().
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
// Handles the events that are already queued (posted messages, deferred deletes).
void ProcessEvents();
// Runs CPaintManagerUI::MessageLoop and returns its exit code; a loop still running after
// timeout is ended with -99, so a missing quit message fails a test instead of hanging it.
int RunMessageLoop(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// UTF-8 text in the local code page.
std::string Local(const char* utf8);

}  // namespace verdane::testing
