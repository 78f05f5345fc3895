// The simulated trade server's matching: the cost of one minute with 10 live orders and
// positions, and of catching up on a whole trading day (1380 minutes of the synthetic market).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "sim/market.h"
#include "sim/sim_broker.h"

namespace {

using namespace solvane;

constexpr std::int64_t kTuesday = 20802;                            // 2026-12-15, server day
constexpr std::int64_t kOpenMs = (kTuesday * sim::kDay + 3600) * 1000;  // 01:00, the day's first minute
constexpr std::int64_t kCloseMs = (kTuesday + 1) * sim::kDayMs;          // midnight after its last minute

sim::BrokerSettings gold_account() {
    sim::BrokerSettings s;
    s.symbols.push_back({sim::simulated_symbol("XAUUSD"), true});
    s.opening_balance = 1'000'000;
    return s;
}

// Five positions and five pending orders, `distance` dollars from the price at the open (their
// stops twice as far): far enough that nothing fills all day at 100, near enough that most of
// them fill and close during the day at 2.
std::unique_ptr<sim::SimBroker> ten_live(const std::shared_ptr<sim::SyntheticMarket>& market, double distance) {
    auto broker = std::make_unique<sim::SimBroker>(market, gold_account());
    const double bid = sim::from_points(sim::quote_at(*market, kOpenMs, sim::kGoldPoint)->bid, sim::kGoldPoint);
    const auto send = [&](int action, int type, double price, double sl, double tp) {
        mt5::TradeRequest r;
        r.action = action;
        r.symbol = "XAUUSD";
        r.type = type;
        r.volume = 0.1;
        r.price = price;
        r.sl = sl;
        r.tp = tp;
        r.magic = 7;
        r.type_filling = action == mt5::TRADE_ACTION_DEAL ? mt5::ORDER_FILLING_IOC : mt5::ORDER_FILLING_RETURN;
        if (broker->order_send(r, kOpenMs).retcode != mt5::TRADE_RETCODE_DONE) std::abort();
    };
    const double d = distance, far = 2 * distance;
    for (int i = 0; i < 3; ++i) send(mt5::TRADE_ACTION_DEAL, mt5::ORDER_TYPE_BUY, 0, bid - far - i, bid + far + i);
    for (int i = 0; i < 2; ++i) send(mt5::TRADE_ACTION_DEAL, mt5::ORDER_TYPE_SELL, 0, bid + far + i, bid - far - i);
    send(mt5::TRADE_ACTION_PENDING, mt5::ORDER_TYPE_BUY_LIMIT, bid - d, bid - far, bid + far);
    send(mt5::TRADE_ACTION_PENDING, mt5::ORDER_TYPE_SELL_LIMIT, bid + d, bid + far, bid - far);
    send(mt5::TRADE_ACTION_PENDING, mt5::ORDER_TYPE_BUY_STOP, bid + d + 1, bid - far, bid + far + 1);
    send(mt5::TRADE_ACTION_PENDING, mt5::ORDER_TYPE_SELL_STOP, bid - d - 1, bid + far, bid - far - 1);
    send(mt5::TRADE_ACTION_PENDING, mt5::ORDER_TYPE_BUY_LIMIT, bid - d - 2, bid - far - 2, bid + far);
    return broker;
}

std::shared_ptr<sim::SyntheticMarket> warm_market() {
    auto market = std::make_shared<sim::SyntheticMarket>();
    benchmark::DoNotOptimize(market->day_bars(kTuesday));  // the bars exist before timing
    return market;
}

// The program looking once a minute: one catch-up per minute through a whole day. The figure per
// item is the matching cost of one minute (with the lock and the call around it).
void BM_MatchEveryMinute(benchmark::State& state) {
    const auto market = warm_market();
    const double distance = static_cast<double>(state.range(0));
    std::int64_t minutes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto broker = ten_live(market, distance);
        state.ResumeTiming();
        for (std::int64_t now = kOpenMs + 60'000; now <= kCloseMs; now += 60'000, ++minutes) broker->catch_up(now);
        state.PauseTiming();
        broker.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(minutes);
    state.counters["per_minute"] =
        benchmark::Counter(static_cast<double>(minutes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MatchEveryMinute)->Arg(100)->Arg(2)->Unit(benchmark::kMicrosecond);

// The program back after a day away: one catch-up over the 1380 minutes of a trading day.
void BM_CatchUpOneDay(benchmark::State& state) {
    const auto market = warm_market();
    const double distance = static_cast<double>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto broker = ten_live(market, distance);
        state.ResumeTiming();
        broker->catch_up(kCloseMs);
        state.PauseTiming();
        broker.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1380);
    state.counters["per_minute"] = benchmark::Counter(static_cast<double>(state.iterations() * 1380),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CatchUpOneDay)->Arg(100)->Arg(2)->Unit(benchmark::kMicrosecond);

// A request on an account kept in a folder: place and remove a pending order, each rewriting
// sim_broker.json (to a temporary folder, flushed to disk).
void BM_KeptAccountRequest(benchmark::State& state) {
    const auto market = warm_market();
    const auto folder = std::filesystem::temp_directory_path() / ("solvane_broker_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        sim::SimBroker broker(market, gold_account(), folder);
        mt5::TradeRequest place;
        place.action = mt5::TRADE_ACTION_PENDING;
        place.symbol = "XAUUSD";
        place.type = mt5::ORDER_TYPE_BUY_LIMIT;
        place.volume = 0.1;
        place.price = 1000;
        place.type_filling = mt5::ORDER_FILLING_RETURN;
        mt5::TradeRequest remove;
        remove.action = mt5::TRADE_ACTION_REMOVE;
        for (auto _ : state) {
            remove.order = broker.order_send(place, kOpenMs).order;
            benchmark::DoNotOptimize(broker.order_send(remove, kOpenMs));
        }
        state.SetItemsProcessed(state.iterations() * 2);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KeptAccountRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
