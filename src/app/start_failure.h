// A failure that stops the window's start, shown to a user who started it from a menu and has no
// console to read it in.
#pragma once

#include <string>

namespace solvane::desktop_app_scalp {

// Shows `text` in a message box and returns when the user closes it. Does nothing on the offscreen
// and minimal platforms, where nobody could close it (the entry also writes the text to standard
// error). Needs the application to exist.
void show_start_failure(const std::string& text);

}  // namespace solvane::desktop_app_scalp
