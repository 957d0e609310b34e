// The program's start: the updater, the skin package, the main page.
#pragma once

#include <string>

#include "base/codepage.h"
#include "toolkit/win_defs.h"

namespace verdane {

// Starts the updater "update" in folder by its absolute path, with no arguments, without
// waiting for it and without leaving a finished child behind. False when it could not be
// started (missing, not executable); the program goes on either way.
bool StartUpdater(const std::string& folder);

// What keeps the skin package "skin.zip" in folder from giving the main page's layout, as a
// message for the user (local code page); empty when the layout can be read.
ByteString SkinProblem(const std::string& folder);

// Points the toolkit at folder and its skin package, creates the main page ("Login",
// 600 x 320 until the layout gives its own size) with the program icon, centres and shows it.
// Returns its window, or null after telling the user what is wrong with the skin package.
HWND OpenMainPage(const std::string& folder);

// The program from its folder on, once the application object exists: the updater, the main
// page, the message loop. Returns the process's status: 0 when the loop ended, 1 when the main
// page could not be opened.
int RunProgram(const std::string& folder);

// The whole program: the application object, then RunProgram in the program's folder.
int VerdaneMain(int argc, char** argv);

}  // namespace verdane
