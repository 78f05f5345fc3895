/*
 * Checks how environment variables turn into bridge settings, and how those settings choose the
 * terminal and process control the program uses. Each test fills a small map and passes its lookup
 * function to the code that reads settings, so a case lists its variables where it is checked. Two
 * tests read settings and compare values or error messages. The third installs a terminal for the
 * whole process, so it first keeps the terminal, process control and fallback path it found, then
 * puts them back at its end.
 */
#include "terminal/bridge_setup.h"

#include <gtest/gtest.h>

#include <map>

#include "sim/terminal_setup.h"
#include "terminal/mt5_data.h"

namespace solvane::bridge_setup {
namespace {

constexpr const char* kKey = "s3cret-0123456789-key";

// A missing name gives nullptr, while a name mapped to "" gives a pointer to an empty string, so a
// test can tell an unset variable from an empty one.
struct Env {
    std::map<std::string, std::string> values;
    Getenv getenv() const {
        // The lambda keeps a pointer to this Env and returns pointers into its strings, so the Env
        // has to outlive each lookup. A temporary Env written in a call lasts until that full
        // expression ends; text kept beyond that must be a copy.
        return [this](const char* name) -> const char* {
            const auto it = values.find(name);
            return it == values.end() ? nullptr : it->second.c_str();
        };
    }
};

TEST(BridgeSettings, DefaultsAndEveryValueRead) {
    const auto defaults = read_bridge_environment(Env{{{"SOLVANE_BRIDGE_KEY", kKey}, {"HOME", "/home/t"}}}.getenv());
    EXPECT_EQ(defaults.bridge.key, kKey);
    EXPECT_EQ(defaults.bridge.port, DEFAULT_PORT);
    EXPECT_EQ(defaults.bridge.timeout_ms, 15000);
    EXPECT_EQ(defaults.bridge.connect_wait_ms, 60000);
#ifdef _WIN32
    EXPECT_EQ(defaults.process, ProcessKind::windows);  // the terminal runs beside the program
#else
    EXPECT_EQ(defaults.process, ProcessKind::wine);
#endif
    EXPECT_EQ(defaults.wine.wine, "wine");
    EXPECT_EQ(defaults.wine.prefix, "/home/t/.wine");
    EXPECT_FALSE(defaults.terminal_path);
    EXPECT_EQ(describe(defaults).find(kKey), std::string::npos);

    // The timeout, wait, process, path, wine and prefix values here all differ from the defaults
    // checked above, so a variable that was ignored would fail its comparison.
    const auto set = read_bridge_environment(Env{{{"SOLVANE_BRIDGE_KEY", kKey},
                                                  {"SOLVANE_BRIDGE_PORT", "5555"},
                                                  {"SOLVANE_BRIDGE_TIMEOUT_MS", "250"},
                                                  {"SOLVANE_BRIDGE_CONNECT_WAIT_MS", "0"},
                                                  {"SOLVANE_TERMINAL_PROCESS", "peer"},
                                                  {"SOLVANE_TERMINAL_PATH", "C:\\MT5\\terminal64.exe"},
                                                  {"SOLVANE_WINE", "/usr/bin/wine64"},
                                                  {"WINEPREFIX", "/srv/mt5"}}}
                                                 .getenv());
    EXPECT_EQ(set.bridge.port, 5555);
    EXPECT_EQ(set.bridge.timeout_ms, 250);
    EXPECT_EQ(set.bridge.connect_wait_ms, 0);
    EXPECT_EQ(set.process, ProcessKind::peer);
    EXPECT_EQ(set.terminal_path, "C:\\MT5\\terminal64.exe");
    EXPECT_EQ(set.wine.wine, "/usr/bin/wine64");
    EXPECT_EQ(set.wine.prefix, "/srv/mt5");

    const auto peer = read_peer_environment(Env{{{"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_BRIDGE_RECONNECT_MS", "50"}}}.getenv());
    EXPECT_EQ(peer.port, DEFAULT_PORT);
    EXPECT_EQ(peer.reconnect_ms, 50);
}

TEST(BridgeSettings, BadValuesAreRefusedByNameAndTheKeyIsNeverShown) {
    // Each case pairs an environment with text the error must contain. The port cases sit on the
    // edges of 1 to 65535: 0 is one below and 65536 one above. "80x" catches a number parser that
    // stops at the first non-digit and would take it as 80.
    const struct {
        std::map<std::string, std::string> env;
        const char* names;
    } cases[] = {
        {{}, "SOLVANE_BRIDGE_KEY is not set"},
        {{{"SOLVANE_BRIDGE_KEY", ""}}, "SOLVANE_BRIDGE_KEY is not set"},
        {{{"SOLVANE_BRIDGE_KEY", "short-k3y"}}, "SOLVANE_BRIDGE_KEY is not valid"},
        {{{"SOLVANE_BRIDGE_KEY", "with a space in it 0123"}}, "SOLVANE_BRIDGE_KEY is not valid"},
        {{{"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_BRIDGE_PORT", "0"}}, "SOLVANE_BRIDGE_PORT='0'"},
        {{{"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_BRIDGE_PORT", "65536"}}, "SOLVANE_BRIDGE_PORT='65536'"},
        {{{"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_BRIDGE_PORT", "80x"}}, "SOLVANE_BRIDGE_PORT='80x'"},
        {{{"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_BRIDGE_TIMEOUT_MS", "0"}}, "SOLVANE_BRIDGE_TIMEOUT_MS"},
        {{{"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_BRIDGE_CONNECT_WAIT_MS", "-1"}}, "SOLVANE_BRIDGE_CONNECT_WAIT_MS"},
        {{{"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_TERMINAL_PROCESS", "taskkill"}}, "SOLVANE_TERMINAL_PROCESS"},
    };
    for (const auto& c : cases) {
        try {
            read_bridge_environment(Env{c.env}.getenv());
            ADD_FAILURE() << c.names << ": accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.names), std::string::npos) << message;
            for (const auto& [name, value] : c.env) {
                // An empty key is skipped because find("") returns 0, which would count as a leak.
                if (name == "SOLVANE_BRIDGE_KEY" && !value.empty()) {
                    EXPECT_EQ(message.find(value), std::string::npos) << "the key shows in: " << message;
                }
            }
        }
    }
}

// The program's choice of terminal: the bridge when asked for, with its process control and path.
TEST(TerminalChoice, TheBridgeIsInstalledOnlyWhenAskedForAndWithAKey) {
    const auto previous_terminal = mt5::installed_terminal();
    // Passing nullptr hands back the control that was in place, which is kept for the end of the
    // test.
    const auto previous_processes = process_control::set_process_control(nullptr);
    const std::string previous_fallback = mt5_data::FALLBACK_TERMINAL_PATH;

    EXPECT_THROW(terminal_setup::install_from_environment(Env{{{"SOLVANE_TERMINAL", "bridge"}}}.getenv()),
                 std::invalid_argument);
    EXPECT_THROW(terminal_setup::install_from_environment(Env{{{"SOLVANE_TERMINAL", "mt5"}}}.getenv()),
                 std::invalid_argument);
    EXPECT_EQ(mt5::installed_terminal(), previous_terminal) << "nothing installed by a refused setting";

    auto probe = bridge_socket::listen_loopback(0);  // a port that is free, then taken
    const std::string port = std::to_string(probe.socket.local_port());
    // The port is valid but still held by the probe, so the failure is a runtime_error from
    // listening rather than the invalid_argument used for bad settings.
    EXPECT_THROW(terminal_setup::install_from_environment(
                     Env{{{"SOLVANE_TERMINAL", "bridge"}, {"SOLVANE_BRIDGE_KEY", kKey}, {"SOLVANE_BRIDGE_PORT", port}}}.getenv()),
                 std::runtime_error);
    // The probe has to let go of the port first, since the next install listens on the same one.
    probe.socket.close();
    const auto line = terminal_setup::install_from_environment(Env{{{"SOLVANE_TERMINAL", "bridge"},
                                                                    {"SOLVANE_BRIDGE_KEY", kKey},
                                                                    {"SOLVANE_BRIDGE_PORT", port},
                                                                    {"SOLVANE_TERMINAL_PATH", "/opt/mt5/terminal64.exe"}}}
                                                                   .getenv());
    // rfind with start 0 looks only at the beginning, so 0 means the line starts with this text.
    EXPECT_EQ(line.rfind("terminal bridge on 127.0.0.1:" + port, 0), 0u) << line;
    const auto bridge = std::dynamic_pointer_cast<bridge_terminal::BridgeTerminal>(mt5::installed_terminal());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(std::to_string(bridge->port()), port);
#ifdef _WIN32
    EXPECT_TRUE(dynamic_cast<terminal_processes::WindowsProcessControl*>(&process_control::process_control()));
#else
    EXPECT_TRUE(dynamic_cast<terminal_processes::WineProcessControl*>(&process_control::process_control()));
#endif
    EXPECT_EQ(std::string(mt5_data::FALLBACK_TERMINAL_PATH), "/opt/mt5/terminal64.exe");

    mt5_data::FALLBACK_TERMINAL_PATH = previous_fallback;
    process_control::set_process_control(previous_processes);
    mt5::set_terminal(previous_terminal);
}

}  // namespace
}  // namespace solvane::bridge_setup
