// The folder the window works in, and the one window allowed in it.
//
// The window keeps its records, its state files, its settings file and the module weights in its
// working folder. It works in the folder it was started in. On Windows, where the installed program
// sits in Program Files (which a user cannot write to) and the Start menu entry starts it in the
// user's own data folder, a start in a folder that cannot be written falls back to that data folder,
// %LOCALAPPDATA%\Solvane, made when missing; elsewhere such a start is refused with the path and how
// to fix it. The Start menu entry asks for the data folder by name (--user-data): a shortcut whose
// working folder is missing does not start at all, and the data folder is missing for every user
// until their first start. A folder without weights gets a copy of the default weights shipped beside the program.
// One window at a time works in a folder: a second start there while one runs is refused, so that
// two windows never scan and trade one account side by side.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/file_lock.h"

namespace solvane::working_folder {

// The file whose lock the running window holds, in its working folder.
inline constexpr const char* LOCK_FILE = "solvane-window.lock";
// The module weights the scan reads from the working folder, and where the default copy lies
// beside the program (the zip's and the installer's layout).
inline constexpr const char* WEIGHTS_FILE = "weights_scalp.json";
inline constexpr const char* DEFAULT_WEIGHTS = "config/weights_scalp.json";

// Why no file can be made in `folder` (the system's reason), or nothing when one can: a probe
// file is made there and removed.
std::optional<std::string> why_not_writable(const std::filesystem::path& folder);

// The user's own data folder, %LOCALAPPDATA%\Solvane, with the variable read as the system holds
// it (UTF-16: "C:\Users\Nguyễn Văn A\AppData\Local\Solvane"); empty on other systems and when the
// variable is not set.
std::filesystem::path user_data_folder();

struct Settled {
    std::filesystem::path folder;     // where the window works
    std::optional<std::string> note;  // why that is not the folder it was started in
};

using WritableCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The folder the window works in: `started_in` when a file can be made there; otherwise
// `fallback` (made when missing) when one is given and a file can be made there. Throws
// std::runtime_error naming the folder(s), the system's reason and how to fix it when neither serves.
Settled settle(const std::filesystem::path& started_in, const std::filesystem::path& fallback,
               const WritableCheck& why_not = why_not_writable);

// The user's data folder itself, asked for by name (the Start menu entry's --user-data): made when
// missing. Throws std::runtime_error with the reason when there is none (`folder` empty: not on
// Windows, or %LOCALAPPDATA% not set) or it cannot be written.
Settled settle_in_user_data(const std::filesystem::path& folder, const WritableCheck& why_not = why_not_writable);

// Copies the default weights (`program_folder`/config/weights_scalp.json) into `folder` when it has
// no weights_scalp.json; an existing file is never touched. Returns what happened when something
// did (a copy, or a copy that failed), for the log; never throws.
std::optional<std::string> provide_default_weights(const std::filesystem::path& folder,
                                                   const std::filesystem::path& program_folder);

// Takes the window's lock on `folder`, held until the returned object goes (the process's life).
// Throws core::LockHeld with the message for the user when another window holds it, and
// std::runtime_error when the lock cannot be taken at all.
std::unique_ptr<core::FileLock> take_window_lock(const std::filesystem::path& folder);

}  // namespace solvane::working_folder
