#include "app/update_check_worker.h"

#include <exception>

namespace solvane::desktop_app_scalp {

UpdateCheckWorker::UpdateCheckWorker(Check check, QObject* parent) : QThread(parent), check_(std::move(check)) {
    qRegisterMetaType<version_check::UpdateInfo>();
}

void UpdateCheckWorker::run() {
    std::optional<version_check::UpdateInfo> info;
    try {
        info = check_ ? check_() : version_check::check_for_update(&abandoned_);
    } catch (...) {
        // An update check never stops or disturbs the program.
    }
    if (info) emit update_found(*info);
}

}  // namespace solvane::desktop_app_scalp
