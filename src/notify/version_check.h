// The release this build is, compared with the latest release by the update check.
#pragma once

namespace solvane::version_check {

inline constexpr const char* CURRENT_VERSION = "2.2.3";

}  // namespace solvane::version_check
