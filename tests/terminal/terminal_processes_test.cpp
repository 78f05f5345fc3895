#include "terminal/terminal_processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/environment.h"
#include "support/portable.h"

#ifdef _WIN32
#include <tlhelp32.h>
#endif

namespace solvane::terminal_processes {
namespace {

namespace fs = std::filesystem;

// Real waiting on a real process: a short bounded poll.
template <typename F>
bool eventually(F done) {
    // At least 10 s of sleep in all (2000 times 5 ms); the call after the loop catches a change
    // during the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

#ifdef _WIN32
// GTEST_SKIP returns from the function it stands in, so this has to be a macro: from a helper
// function, the test body would carry on.
#define SKIP_ON_WINDOWS() GTEST_SKIP() << "Wine's process control works on Linux paths and /proc only"
#else
#define SKIP_ON_WINDOWS() (void)0
#endif

TEST(WineProcesses, WindowsPathsAreLookedUpInsideThePrefix) {
    SKIP_ON_WINDOWS();
    const fs::path prefix = "/home/trader/.wine";
    // The drive letter is lowered and looked up under dosdevices, and doubled slashes collapse.
    // sim: has more than one letter before its colon and stays as it is, like a Unix path.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:\\Program Files\\MetaTrader 5\\terminal64.exe", "/home/trader/.wine/dosdevices/c:/Program Files/MetaTrader 5/terminal64.exe"},
        {"d:/MT5//terminal64.exe", "/home/trader/.wine/dosdevices/d:/MT5/terminal64.exe"},
        {"/opt/mt5/terminal64.exe", "/opt/mt5/terminal64.exe"},
        {"sim:/solvane-terminal/terminal64.exe", "sim:/solvane-terminal/terminal64.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(wine_unix_path(c.path, prefix).string(), c.expected) << c.path;
    EXPECT_EQ(file_name("C:\\a b\\terminal64.exe"), "terminal64.exe");
    EXPECT_EQ(file_name("/x/y/wine"), "wine");
}

TEST(WineProcesses, TheTerminalIsFoundByItsCommandLine) {
    SKIP_ON_WINDOWS();
    solvane::testing::TempWorkdir workdir;
    // Builds a process folder as /proc has it, with arguments ended by NUL bytes. The s literals
    // below keep those bytes, where a plain char pointer would end at the first.
    const auto process = [&](const std::string& pid, const std::string& cmdline) {
        fs::create_directories(workdir.path() / pid);
        std::ofstream(workdir.path() / pid / "cmdline", std::ios::binary) << cmdline;
    };
    using namespace std::string_literals;
    process("100", "C:\\Program Files\\MT5\\terminal64.exe\0"s);             // as Wine shows it
    process("101", "/usr/lib/wine/wine64-preloader\0C:\\MT5\\Terminal64.EXE\0-portable\0"s);
    process("102", "wine\0/home/t/.wine/drive_c/MT5/terminal64.exe\0"s);
    process("103", "vim\0terminal64.exe\0"s);                                 // only names it
    process("104", "wine\0C:\\MT5\\metaeditor64.exe\0"s);
    process("105", ""s);                                                      // a kernel thread, a zombie
    process("self", "C:\\MT5\\terminal64.exe\0"s);
    // 100 matches by its first argument, 101 and 102 by the one after the Wine program, with case
    // ignored in 101. The folder self names the terminal too, but is not a process id.
    EXPECT_EQ(processes_of_image(workdir.path(), "terminal64.exe"), (std::vector<long>{100, 101, 102}));
}

// A stand-in for Wine: it notes its prefix and argument, then runs as a process named like the
// Windows program it was given.
fs::path fake_wine(const fs::path& folder) {
    const fs::path script = folder / "fake-wine";
    // The unnamed stream closes at the end of this statement, so the script is complete before it
    // runs. exec -a gives sleep the Windows path as its first argument, where the search can find
    // it.
    std::ofstream(script) << "#!/bin/bash\nprintf '%s|%s\\n' \"$WINEPREFIX\" \"$1\" > \"" << (folder / "launched").string()
                          << "\"\nexec -a \"$1\" sleep 30\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(WineProcesses, TheTerminalIsStartedWithWineAndEndedByItsImage) {
    SKIP_ON_WINDOWS();
    solvane::testing::TempWorkdir workdir;
    const fs::path prefix = workdir.path() / "prefix";
    fs::create_directories(prefix / "drive_c" / "MT5");
    fs::create_directories(prefix / "dosdevices");
    // The link target is relative to dosdevices, so c: leads to the drive_c folder where the image
    // is written below.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    const std::string image = "solvane-test-" + std::to_string(solvane::testing::process_id()) + ".exe";  // nothing else on the machine
    const std::string path = "C:\\MT5\\" + image;
    WineProcessControl control({fake_wine(workdir.path()).string(), prefix});

    EXPECT_FALSE(control.file_exists(path));
    std::ofstream(prefix / "drive_c" / "MT5" / image) << "MZ";
    EXPECT_TRUE(control.file_exists(path));

    EXPECT_EQ(control.launch_detached(path), std::nullopt);
    ASSERT_TRUE(eventually([&] { return processes_of_image("/proc", image).size() == 1; }));
    // The script writes this note before the exec that renames it, so the note is there once the
    // process carries the image name.
    std::ifstream launched(workdir.path() / "launched");
    std::string noted;
    std::getline(launched, noted);
    EXPECT_EQ(noted, prefix.string() + "|" + path);

    const auto killed = control.kill_image(image);
    EXPECT_TRUE(killed.ran);
    EXPECT_NE(killed.output.find("ended process"), std::string::npos) << killed.output;
    EXPECT_TRUE(eventually([&] { return processes_of_image("/proc", image).empty(); }));
    EXPECT_EQ(control.kill_image(image).output, "no process of " + image + " runs\n");
}

TEST(WineProcesses, AMissingWineIsALaunchFailureWithItsReason) {
    SKIP_ON_WINDOWS();
    WineProcessControl control({"/nonexistent/wine", "/tmp/prefix"});
    const auto error = control.launch_detached("C:\\MT5\\terminal64.exe");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot run /nonexistent/wine"), std::string::npos) << *error;
    // The third field is the process folder. If it cannot be read, ran is false, which is not the
    // same as finding no process.
    WineProcessControl no_proc({"wine", "/tmp/prefix", "/nonexistent/proc"});
    EXPECT_FALSE(no_proc.kill_image("terminal64.exe").ran);
}

#ifdef _WIN32
// How many processes of the image run (names compared without case).
int running(const std::string& image) {
    const std::wstring name(image.begin(), image.end());
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // -1 equals neither 1 nor 0, so a failed snapshot cannot satisfy either wait in the test
    // below.
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set first.
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (::_wcsicmp(entry.szExeFile, name.c_str()) == 0) ++count;
    ::CloseHandle(snapshot);
    return count;
}

TEST(WindowsProcesses, TheTerminalIsStartedFoundAndEndedByItsImage) {
    const char* standin = std::getenv("SOLVANE_STANDIN_TERMINAL");
    ASSERT_NE(standin, nullptr) << "SOLVANE_STANDIN_TERMINAL names the stand-in terminal executable";
    solvane::testing::TempWorkdir workdir;
    const std::string image = "solvane-test-" + std::to_string(solvane::testing::process_id()) + ".exe";
    const fs::path exe = workdir.path() / "MT5" / image;
    WindowsProcessControl control;

    EXPECT_FALSE(control.file_exists(exe.string()));
    fs::create_directories(exe.parent_path());
    fs::copy_file(standin, exe);
    EXPECT_TRUE(control.file_exists(exe.string()));

    EXPECT_EQ(control.launch_detached(exe.string()), std::nullopt);
    ASSERT_TRUE(eventually([&] { return running(image) == 1; }));
    const auto killed = control.kill_image(image);
    EXPECT_TRUE(killed.ran) << killed.error;
    EXPECT_TRUE(eventually([&] { return running(image) == 0; })) << killed.output;

    // A value means failure here: launch_detached returns an empty optional on success.
    const auto missing = control.launch_detached((workdir.path() / "MT5" / "none.exe").string());
    EXPECT_TRUE(missing.has_value()) << "starting a missing executable is a failure with its reason";
}
#endif

}  // namespace
}  // namespace solvane::terminal_processes
