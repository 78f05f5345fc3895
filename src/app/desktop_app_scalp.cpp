#include "app/desktop_app_scalp.h"

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/theme.h"
#include "scan/auto_signal_runner_scalp.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace solvane::desktop_app_scalp {
namespace {

// After the window has closed, how long a scan cycle still in progress may take to finish on
// its own before the process ends without it.
constexpr double LAST_CYCLE_GRACE_SECONDS = 120;

}  // namespace

QString scan_status_text(std::string_view code) {
    for (const auto& [status, label] : STATUS_LABELS)
        if (status == code) return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    return QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
}

void _apply_windows_dark_titlebar(quintptr hwnd) {
#ifdef _WIN32
    HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll");
    if (!dwmapi) return;
    using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    const auto set_attribute =
        reinterpret_cast<SetWindowAttribute>(reinterpret_cast<void*>(GetProcAddress(dwmapi, "DwmSetWindowAttribute")));
    if (!set_attribute) return;
    const std::pair<DWORD, std::int32_t> attributes[] = {
        {20, 1},           // DWMWA_USE_IMMERSIVE_DARK_MODE
        {34, 0x37AFD4},    // DWMWA_BORDER_COLOR: the gold accent
        {35, 0x0505},      // DWMWA_CAPTION_COLOR
        {36, 0xDFEFF5},    // DWMWA_TEXT_COLOR: the light text
    };
    for (const auto& [attribute, value] : attributes)
        set_attribute(reinterpret_cast<HWND>(hwnd), attribute, &value, sizeof value);
#else
    (void)hwnd;
#endif
}

int main(int argc, char** argv, const Preparation& prepare) {
    QApplication app(argc, argv);
    if (prepare) {
        if (const std::optional<int> code = prepare(argc, argv)) return *code;
    }
    auto_signal_runner_scalp::initialize_module();

    QApplication::setStyle(QStringLiteral("Fusion"));
    app.setStyleSheet(STYLESHEET());

    MainWindow window;
    _apply_windows_dark_titlebar(static_cast<quintptr>(window.winId()));
    window.show();
    const int code = app.exec();

    // An update check still waiting for the release server gives up now rather than be cut off
    // while the process ends.
    if (UpdateCheckWorker* check = window._update_check_worker()) {
        check->abandon();
        check->wait(3000);
    }

    // The window waited 5 seconds for the scan thread. A cycle still running (terminal restart,
    // order requests, state files) is left to finish, unseen, so that nothing it does is cut
    // in half; only a cycle that hangs is abandoned, by ending the process without destroying
    // the running thread.
    if (!window._wait_for_worker(LAST_CYCLE_GRACE_SECONDS)) {
        std::fflush(nullptr);
        std::quick_exit(code);
    }
    return code;
}

}  // namespace solvane::desktop_app_scalp
