// The one-shot update check of the window: asks the release server on a thread of its own and
// reports a newer release, if any, with one signal.
#pragma once

#include <QMetaType>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>

#include "notify/version_check.h"

Q_DECLARE_METATYPE(solvane::version_check::UpdateInfo)

namespace solvane::desktop_app_scalp {

class UpdateCheckWorker final : public QThread {
    Q_OBJECT

public:
    // The check to run (the release server's by default; tests give their own).
    using Check = std::function<std::optional<version_check::UpdateInfo>()>;
    explicit UpdateCheckWorker(Check check = {}, QObject* parent = nullptr);
    // Makes the release server's check give up within about a second (the program is ending).
    void abandon() { abandoned_ = true; }

signals:
    void update_found(const solvane::version_check::UpdateInfo& info);

protected:
    void run() override;

private:
    Check check_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace solvane::desktop_app_scalp
