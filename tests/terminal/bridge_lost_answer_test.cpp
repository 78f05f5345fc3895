// A trade request whose answer is lost on the way back through the bridge: the reference peer
// executes it on the simulated terminal, then answers after the program's timeout, or drops the
// connection before answering. The order group must find the order, follow it to its close and
// record it once, and never send a second order for the same leg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "records/trade_history.h"
#include "sim/sim_terminal.h"
#include "support/bridged_terminal.h"
#include "support/environment.h"
#include "support/group_signal.h"
#include "support/scripted_market.h"

namespace solvane {
namespace {

using solvane::testing::ScriptedPrices;

core::UtcTime at(int hhmm, int second = 0) {
    return core::UtcTime{std::chrono::seconds{ScriptedPrices::minute(hhmm) - solvane::testing::kServerOffset + second}};
}

// The simulated terminal as the peer serves it, with a hook run after each order it opens at the
// market (a deal request without a position), before the peer writes its answer.
class AfterMarketOrder final : public mt5::Terminal {
public:
    explicit AfterMarketOrder(std::shared_ptr<mt5::Terminal> inner) : inner_(std::move(inner)) {}
    std::function<void()> hook;  // run once, then cleared

    bool initialize() override { return inner_->initialize(); }
    void shutdown() override { inner_->shutdown(); }
    std::optional<mt5::TerminalInfo> terminal_info() override { return inner_->terminal_info(); }
    std::optional<mt5::AccountInfo> account_info() override { return inner_->account_info(); }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get() override { return inner_->symbols_get(); }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& s) override { return inner_->symbol_info(s); }
    bool symbol_select(const std::string& s, bool enable) override { return inner_->symbol_select(s, enable); }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& s) override { return inner_->symbol_info_tick(s); }
    std::optional<std::vector<mt5::Rate>> copy_rates_from_pos(const std::string& s, int tf, int start, int count) override {
        return inner_->copy_rates_from_pos(s, tf, start, count);
    }
    std::optional<double> order_calc_margin(int type, const std::string& s, double volume, double price) override {
        return inner_->order_calc_margin(type, s, volume, price);
    }
    std::optional<mt5::OrderSendResult> order_send(const mt5::TradeRequest& request) override {
        auto result = inner_->order_send(request);
        if (request.action == mt5::TRADE_ACTION_DEAL && request.position == 0 && hook) {
            const auto run = std::move(hook);
            hook = nullptr;
            run();
        }
        return result;
    }
    std::optional<std::vector<mt5::TradeOrder>> orders_get(std::uint64_t t) override { return inner_->orders_get(t); }
    std::optional<std::vector<mt5::TradePosition>> positions_get(std::uint64_t t) override {
        return inner_->positions_get(t);
    }
    std::optional<std::vector<mt5::TradeDeal>> history_deals_get(std::uint64_t p) override {
        return inner_->history_deals_get(p);
    }

private:
    std::shared_ptr<mt5::Terminal> inner_;
};

class BridgeLostAnswer : public solvane::testing::TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        mt5_trading::AUTO_TRADE_ENABLED = true;
        mt5_trading::LIMIT_ONLY_MODE = false;
        real_order_manager::PENDING_EXPIRY_MINUTES = 60;
    }
    void TearDown() override {
        mt5::set_terminal(terminal);
        mt5_trading::AUTO_TRADE_ENABLED = false;
        TerminalTest::TearDown();
    }
};

TEST_F(BridgeLostAnswer, AMarketOrderAnsweredLateOrNotAtAllIsPlacedOnceFollowedAndRecordedOnce) {
    enum class Fault { answered_after_the_timeout, connection_dropped_after_executing };
    for (const auto fault : {Fault::answered_after_the_timeout, Fault::connection_dropped_after_executing}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // The clock starts over before the simulated terminal exists: the peer asks it for the account
        // as soon as it connects, and a terminal that has seen a later time matches no price before it.
        clock->set_utc(at(400, 2));
        solvane::testing::TempWorkdir workdir;
        ScriptedPrices prices(2652.0);
        prices.flat_from(402, 2649.7);                     // ask 2649.9: inside the zone, the market leg goes
        prices.bar(410, 2649.7, 2656.5, 2649.7, 2656.5);   // TP1 (2656.0)
        prices.flat_from(411, 2656.5);
        auto served = std::make_shared<AfterMarketOrder>(
            std::make_shared<sim::SimTerminal>(prices.market(), sim::SimSettings{}));
        // A timeout long enough for every answer of the simulated terminal under a sanitizer, short enough
        // for the late answer to wait for it.
        solvane::testing::BridgedTerminal bridged(served, /*timeout_ms=*/1000, /*connect_wait_ms=*/5000);
        mt5::set_terminal(bridged.bridge);
        if (fault == Fault::answered_after_the_timeout) {
            // The answer is held back until the program has given up waiting for it.
            served->hook = [bridge = bridged.bridge] {
                for (int i = 0; i < 2500 && bridge->last_error().code != bridge_protocol::RES_E_INTERNAL_FAIL_TIMEOUT; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
        } else {
            served->hook = [peer = bridged.peer.get()] { peer->drop_connection(); };
        }

        ASSERT_TRUE(mt5::initialize());
        ASSERT_TRUE(real_order_manager::start_new_signal(solvane::testing::group_signal("BUY")).ok);
        std::vector<std::string> texts;
        for (const int minute : {402, 403, 404, 405, 410, 411, 412}) {
            clock->set_utc(at(minute, 2));
            ASSERT_TRUE(mt5::initialize());  // every cycle connects again (the peer may have reconnected)
            for (auto& text : real_order_manager::check_and_progress()) texts.push_back(std::move(text));
        }

        const auto deals = mt5::history_deals_get(0).value_or(std::vector<mt5::TradeDeal>{});
        const auto market_entries = std::count_if(deals.begin(), deals.end(), [](const mt5::TradeDeal& d) {
            return d.entry == mt5::DEAL_ENTRY_IN && d.comment == mt5_trading::MARKET_COMMENT;
        });
        EXPECT_EQ(market_entries, 1) << "one market order for the market leg";
        const auto history = trade_history::load_history();
        const auto tp1_legs = std::count_if(history.begin(), history.end(), [](const auto& leg) { return leg.leg == "tp1"; });
        EXPECT_EQ(tp1_legs, 1) << "the market leg followed to its take-profit and recorded once";
        const auto entered = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
            return t.find("Giá hiện tại đã đến") != std::string::npos;
        });
        EXPECT_EQ(entered, 1);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "🥇 *XAUUSD* — Đã đạt TP1 (+61.0 pip)."), texts.end());
        mt5::set_terminal(terminal);
    }
}

}  // namespace
}  // namespace solvane
