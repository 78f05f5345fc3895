#include "app/desktop_app_scalp.h"

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded_fonts.h"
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

int qt_option_length(std::string_view given) {
    std::string arg(given);
    if (arg.rfind("--", 0) == 0) arg.erase(0, 1);
    const bool value_attached = arg.find('=') != std::string::npos;
    if (value_attached) arg.erase(arg.find('='));
    static const char* const with_value[] = {
        "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
        "-qwindowtitle", "-session", "-style", "-stylesheet", "-display", "-geometry", "-title", "-name",
        "-visual", "-ncols", "-cmap", "-im", "-inputstyle"};
    static const char* const alone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-qmljsdebugger",
                                        "-dialogs", "-fontengine", "-darkmode"};
    for (const char* option : alone)
        if (arg == option) return 1;
    for (const char* option : with_value)
        if (arg == option) return value_attached ? 1 : 2;
    return 0;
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

namespace {

// Whether the arguments give Qt's option `name` ("-style X", "-style=X", "--style X").
bool qt_option_given(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (qt_option_length(arg) == 0) continue;
        if (arg.rfind("--", 0) == 0) arg.remove_prefix(1);
        if (arg.substr(0, arg.find('=')) == name) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv, const Preparation& prepare) {
    // A style the user names wins over the window's own (the application takes the option out).
    const bool style_given = qt_option_given(argc, argv, "-style");
    std::vector<char*> args(argv, argv + argc);
#ifdef _WIN32
    // Texts through FreeType, as on Linux, unless a platform is named. Windows' own font engine reads
    // every face the system offers, and one without a character map (under Wine, a Linux colour
    // emoji face) ends the process in the middle of laying out a label; FreeType passes over a face
    // it cannot read.
    static char platform_option[] = "-platform";
    static char freetype_platform[] = "windows:fontengine=freetype";
    if (!qt_option_given(argc, argv, "-platform") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        args.push_back(platform_option);
        args.push_back(freetype_platform);
    }
#endif
    int qt_argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(qt_argc, args.data());
    if (prepare) {
        if (const std::optional<int> code = prepare(qt_argc, args.data())) return *code;
    }
    embedded_fonts::use_everywhere();
    auto_signal_runner_scalp::initialize_module();

    if (!style_given) QApplication::setStyle(QStringLiteral("Fusion"));
    // A style sheet given with -stylesheet takes the place of the window's.
    if (app.styleSheet().isEmpty()) app.setStyleSheet(STYLESHEET());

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
        // No exit handlers and no destructors of static objects (a thread still runs); mingw-w64's
        // C++ library has no std::quick_exit, and none is registered for it anyway.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace solvane::desktop_app_scalp
