// solvane-console-screen OUT PROGRAM [ARGUMENT...] (Windows): runs PROGRAM with its arguments in this
// program's console, waits for it, then writes to OUT (UTF-8) what a person would see: the program's
// exit status, the console's output code page before and after it ran, and the console's screen, one
// line per row (trailing blanks cut). scripts/windows/unicode reads it: the console's own characters,
// whatever the terminal that shows the console can draw.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8_of(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Quoted as the C runtime reads an argument back: inner quotes and the backslashes before them escaped.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
        } else if (c == L'"') {
            out.append(slashes + 1, L'\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    out.append(slashes, L'\\');
    return out + L"\"";
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 3) {
        std::fputs("usage: solvane-console-screen OUT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    std::wstring line;
    for (int i = 2; i < count; ++i) line += (i > 2 ? L" " : L"") + quoted(arguments[i]);

    const UINT before = GetConsoleOutputCP();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "solvane-console-screen: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const UINT after = GetConsoleOutputCP();

    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) {
        std::fputs("solvane-console-screen: no console\n", stderr);
        return 2;
    }
    std::string text = "exit " + std::to_string(status) + "\ncode page " + std::to_string(before) + " " +
                       std::to_string(after) + "\n";
    const SHORT last_row = info.dwCursorPosition.X > 0 ? info.dwCursorPosition.Y : info.dwCursorPosition.Y - 1;
    for (SHORT row = 0; row <= last_row; ++row) {
        std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &read);
        cells.resize(read);
        while (!cells.empty() && cells.back() == L' ') cells.pop_back();
        text += utf8_of(cells) + "\n";
    }
    const std::wstring out_path = arguments[1];
    FILE* out = _wfopen(out_path.c_str(), L"wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        std::fputs("solvane-console-screen: cannot write the screen\n", stderr);
        return 2;
    }
    LocalFree(arguments);
    return 0;
}
