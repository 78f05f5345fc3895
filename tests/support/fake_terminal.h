// A scripted terminal for tests: every answer is a field the test sets; calls are counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terminal/mt5.h"
#include "terminal/process_control.h"

namespace solvane::testing {

class FakeTerminal : public mt5::Terminal {
public:
    bool initialize_ok = true;
    std::optional<mt5::TerminalInfo> info = mt5::TerminalInfo{true, true, "C:\\MT5", "fake"};
    std::optional<mt5::AccountInfo> account;
    std::map<std::string, mt5::SymbolInfo> symbols;  // what symbol_info answers
    std::optional<std::vector<mt5::SymbolInfo>> listing;  // what symbols_get answers
    std::optional<mt5::Tick> tick;
    // Rates per timeframe (all of them, oldest first; position 0 = last element).
    std::map<int, std::vector<mt5::Rate>> rates;
    // Optional script: answers for copy_rates_from_pos by call number (nothing = fail).
    std::function<std::optional<std::vector<mt5::Rate>>(int timeframe, int start, int count)> rates_script;
    std::optional<double> margin;

    // The trading side. Every request sent, in order; the answer comes from `send_script`, or
    // there is none (the library's "nothing on failure") when no script is set. A script may
    // throw, as a broken library would.
    std::vector<mt5::TradeRequest> sent;
    std::function<std::optional<mt5::OrderSendResult>(const mt5::TradeRequest&)> send_script;
    // What orders_get / positions_get answer by ticket and history_deals_get by position ticket.
    // As on the real terminal, a ticket it holds nothing for answers an empty sequence (not
    // nothing), and ticket 0 lists everything: every entry of the map in ticket order.
    std::map<std::uint64_t, std::vector<mt5::TradeOrder>> orders;
    std::map<std::uint64_t, std::vector<mt5::TradePosition>> positions;
    std::map<std::uint64_t, std::vector<mt5::TradeDeal>> deals;
    // True: the three listings answer nothing at all, as the library does when it cannot reach
    // the terminal.
    bool listings_fail = false;

    int initialize_calls = 0, shutdown_calls = 0, symbols_get_calls = 0;
    std::vector<std::string> selected;
    std::vector<int> rate_requests;  // timeframes asked, in order

    bool initialize() override {
        ++initialize_calls;
        return initialize_ok;
    }
    void shutdown() override { ++shutdown_calls; }
    std::optional<mt5::TerminalInfo> terminal_info() override { return info; }
    std::optional<mt5::AccountInfo> account_info() override { return account; }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get() override {
        ++symbols_get_calls;
        return listing;
    }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& s) override {
        const auto it = symbols.find(s);
        if (it == symbols.end()) return std::nullopt;
        return it->second;
    }
    bool symbol_select(const std::string& s, bool) override {
        selected.push_back(s);
        return true;
    }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& s) override {
        if (!symbols.count(s)) return std::nullopt;
        return tick;
    }
    std::optional<std::vector<mt5::Rate>> copy_rates_from_pos(const std::string&, int timeframe, int start,
                                                              int count) override {
        rate_requests.push_back(timeframe);
        if (rates_script) return rates_script(timeframe, start, count);
        const auto it = rates.find(timeframe);
        if (it == rates.end()) return std::nullopt;
        const auto& all = it->second;
        const int n = static_cast<int>(all.size());
        if (start >= n) return std::nullopt;
        const int end = n - start;
        const int begin = std::max(0, end - count);
        return std::vector<mt5::Rate>(all.begin() + begin, all.begin() + end);
    }
    std::optional<double> order_calc_margin(int, const std::string&, double, double) override { return margin; }
    std::optional<mt5::OrderSendResult> order_send(const mt5::TradeRequest& request) override {
        sent.push_back(request);
        if (!send_script) return std::nullopt;
        return send_script(request);
    }
    // True: a request the script answers with no result left all the same and its answer was lost
    // (what the bridge reports after a timeout or a dropped connection).
    bool answers_lost = false;
    mt5::SendOutcome order_send_outcome(const mt5::TradeRequest& request) override {
        auto result = order_send(request);
        const bool lost = !result && answers_lost;
        return mt5::SendOutcome{std::move(result), lost};
    }
    std::optional<std::vector<mt5::TradeOrder>> orders_get(std::uint64_t ticket) override {
        return listing_of(orders, ticket);
    }
    std::optional<std::vector<mt5::TradePosition>> positions_get(std::uint64_t ticket) override {
        return listing_of(positions, ticket);
    }
    std::optional<std::vector<mt5::TradeDeal>> history_deals_get(std::uint64_t position) override {
        return listing_of(deals, position);
    }

    template <typename T>
    std::optional<std::vector<T>> listing_of(const std::map<std::uint64_t, std::vector<T>>& by_ticket,
                                             std::uint64_t ticket) const {
        if (listings_fail) return std::nullopt;
        std::vector<T> out;
        if (ticket == 0) {
            for (const auto& [key, items] : by_ticket) out.insert(out.end(), items.begin(), items.end());
            return out;
        }
        const auto it = by_ticket.find(ticket);
        if (it != by_ticket.end()) out = it->second;
        return out;
    }

    static mt5::SymbolInfo gold(const std::string& name, double point = 0.01) {
        mt5::SymbolInfo s;
        s.name = name;
        s.point = point;
        s.digits = 2;
        s.volume_min = 0.01;
        s.volume_max = 100;
        s.volume_step = 0.01;
        s.trade_contract_size = 100;
        return s;
    }
};

class FakeProcessControl : public process_control::ProcessControl {
public:
    bool kill_runs = true;
    std::optional<std::string> launch_error;
    std::vector<std::string> existing_files;
    std::vector<std::string> killed, launched;

    process_control::KillResult kill_image(const std::string& image) override {
        killed.push_back(image);
        if (!kill_runs) return {false, "", "taskkill not found"};
        return {true, "SUCCESS", ""};
    }
    std::optional<std::string> launch_detached(const std::string& path) override {
        launched.push_back(path);
        return launch_error;
    }
    bool file_exists(const std::string& path) override {
        return std::find(existing_files.begin(), existing_files.end(), path) != existing_files.end();
    }
};

}  // namespace solvane::testing
