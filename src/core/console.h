// What the program's standard streams are attached to.
#pragma once

namespace solvane::core {

// Whether standard error is a terminal (a console), where progress may be rewritten in place.
bool stderr_is_terminal();

}  // namespace solvane::core
