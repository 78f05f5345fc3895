// The simulated market: one M1 price series on the trade server's clock, from which every
// timeframe is built. Two sources: a synthetic gold market and the replay of a history.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "terminal/mt5.h"

namespace solvane::sim {

inline constexpr std::int64_t kDay = 86400;

// A source of M1 bars, grouped by server day (day index = server seconds / 86400).
class M1Source {
public:
    virtual ~M1Source() = default;
    // Every M1 bar of that server day, oldest first (empty on days without trading).
    virtual std::span<const mt5::Rate> day_bars(std::int64_t day) = 0;
    // The first server day that can hold bars; nothing before it.
    virtual std::int64_t first_day() const = 0;
    // The last server day that can hold bars (a history ends; the synthetic market does not).
    virtual std::optional<std::int64_t> last_day() const = 0;
};

struct SyntheticOptions {
    std::uint64_t seed = 20250722;
};

// A deterministic synthetic gold market: the same bars for the same seed and minute at
// every launch, whatever the launch time. Trading runs Monday to Friday, 01:00 to 23:59
// server time (a daily one-hour break, the weekend close). Daily opening prices follow a
// mean-reverting walk around a slowly rising level; inside a day, prices move with
// session-dependent volatility, alternating trending and ranging stretches, wicks, opening
// gaps and a spread that widens after the break and at busy hours.
class SyntheticMarket final : public M1Source {
public:
    explicit SyntheticMarket(SyntheticOptions options = {});
    std::span<const mt5::Rate> day_bars(std::int64_t day) override;
    std::int64_t first_day() const override;
    std::optional<std::int64_t> last_day() const override { return std::nullopt; }
    double day_open_price(std::int64_t day);  // the anchor of a trading day

private:
    const std::vector<mt5::Rate>& generate(std::int64_t day);
    void extend_anchors(std::int64_t day);
    SyntheticOptions options_;
    std::vector<double> anchors_;  // log price at the open of each day since first_day()
    std::map<std::int64_t, std::vector<mt5::Rate>> days_;
};

// A history replayed on the present: its times shifted by whole weeks.
class HistoryMarket final : public M1Source {
public:
    HistoryMarket(std::vector<mt5::Rate> rates, std::int64_t shift_seconds);
    std::span<const mt5::Rate> day_bars(std::int64_t day) override;
    std::int64_t first_day() const override;
    std::optional<std::int64_t> last_day() const override;
    std::int64_t shift_seconds() const { return shift_; }

private:
    std::vector<mt5::Rate> rates_;  // shifted
    std::int64_t shift_;
};

// Whole weeks that move a history ending at `last_bar_time` so that its last bar lies in the
// week that starts at `server_now` (its weekdays and hours line up with the present).
std::int64_t week_shift_to_present(std::int64_t last_bar_time, std::int64_t server_now);

// Builds bars of any timeframe from an M1 source as the terminal shows them at a server
// time: position 0 is the bar still forming (its last M1 bar partly formed), then older bars.
class BarBuilder {
public:
    explicit BarBuilder(std::shared_ptr<M1Source> source);
    // Bars [start, start + count) counted back from the forming one, returned oldest first;
    // fewer when the history is shorter; empty when not even position `start` exists.
    std::vector<mt5::Rate> rates_from_pos(int timeframe, double server_time, int start, int count);
    // The latest price: the forming M1 bar's close (or the last bar's close when closed),
    // with the time of that price.
    std::optional<mt5::Rate> forming_m1(double server_time);

private:
    const std::vector<mt5::Rate>& aggregated_day(std::int64_t day, int period);
    std::shared_ptr<M1Source> source_;
    std::map<std::pair<std::int64_t, int>, std::vector<mt5::Rate>> cache_;
};

// The part of an M1 bar formed by `fraction` of its minute (0..1): open kept, the close moved
// along the way, wicks grown in proportion.
mt5::Rate partial_bar(const mt5::Rate& bar, double fraction);
// Aggregates M1 bars into bars of `period` seconds aligned to server midnight.
void aggregate_into(std::span<const mt5::Rate> m1, int period, std::vector<mt5::Rate>& out);

}  // namespace solvane::sim
