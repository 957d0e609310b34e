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
// UTF-8 text in the local code page.
std::string Local(const char* utf8);

}  // namespace verdane::testing
