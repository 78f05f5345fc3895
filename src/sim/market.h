// The simulated market: one M1 price series on the trade server's clock, from which every
// timeframe is built. Two sources: a synthetic gold market and the replay of a history.
#pragma once

#include <algorithm>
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
// Safe to share between threads (the terminal's bars and the trade server read it).
class SyntheticMarket final : public M1Source {
public:
    explicit SyntheticMarket(SyntheticOptions options = {});
    std::span<const mt5::Rate> day_bars(std::int64_t day) override;
    std::int64_t first_day() const override;
    std::optional<std::int64_t> last_day() const override { return std::nullopt; }
    double day_open_price(std::int64_t day);  // the anchor of a trading day

private:
    const std::vector<mt5::Rate>& generate(std::int64_t day);
    double anchor_price(std::int64_t day);
    void extend_anchors(std::int64_t day);
    std::mutex mutex_;
    SyntheticOptions options_;
    std::vector<double> anchors_;  // log price at the open of each day since first_day()
    std::map<std::int64_t, std::vector<mt5::Rate>> days_;
};

// A history replayed on the present: its times shifted by whole weeks.
class HistoryMarket final : public M1Source {
public:
    HistoryMarket(std::vector<mt5::Rate> rates, std::int64_t shift_seconds);
    // Bars kept elsewhere, read where they are (not shifted).
    explicit HistoryMarket(std::shared_ptr<const std::vector<mt5::Rate>> rates);
    std::span<const mt5::Rate> day_bars(std::int64_t day) override;
    std::int64_t first_day() const override;
    std::optional<std::int64_t> last_day() const override;
    std::int64_t shift_seconds() const { return shift_; }
    const std::vector<mt5::Rate>& rates() const { return *rates_; }  // shifted, oldest first

private:
    void index_days();
    std::shared_ptr<const std::vector<mt5::Rate>> rates_;  // shifted
    std::int64_t shift_;
    // Where each day's bars start in rates_, from first_day() to the day after last_day() (none when
    // the history spans 100,000 days or more: its days are then found by searching).
    std::vector<std::size_t> day_starts_;
    std::int64_t first_indexed_day_ = 0;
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
    // Aggregated days by (day, period), at most this many kept (the oldest days go first).
    static constexpr std::size_t kCachedDays = 256;
    std::map<std::pair<std::int64_t, int>, std::vector<mt5::Rate>> cache_;
    std::vector<mt5::Rate> newest_first_, visible_, forming_;  // rates_from_pos's working lists
};

inline constexpr double kGoldPoint = 0.01;
inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kDayMs = kDay * 1000;

// A price in whole points of `point` (0.01 for gold), and back.
std::int64_t to_points(double price, double point);
double from_points(std::int64_t points, double point);

// The price path of one M1 bar in whole points, which both the ticks the terminal shows and the
// trade server's fills follow: from the open to the extreme nearer the open, on to the other
// extreme, then to the close (a zero-range bar stays at its open). On a tie between the two
// extremes the path goes first to the one on the side away from the close (a doji whose close
// sits midway goes to the high first). The path moves one point per step and the minute is split
// evenly between the steps, so each leg takes time in proportion to its length.
// `elapsed_ms` into the minute the price shown is the path price rounded to the point, which is
// the step nearest to elapsed / 60000 x steps (exact halves go to the later step).
class MinutePath {
public:
    MinutePath(const mt5::Rate& bar, double point);
    std::int64_t steps() const { return at_[3]; }
    std::int64_t price(std::int64_t step) const;  // points
    std::int64_t step_at(std::int64_t elapsed_ms) const;
    // The first millisecond into the minute at which `step` is shown.
    std::int64_t first_ms(std::int64_t step) const;
    // The first step in [from, to] whose price is at or below (at or above) `level`; -1 when none.
    std::int64_t first_at_or_below(std::int64_t level, std::int64_t from, std::int64_t to) const;
    std::int64_t first_at_or_above(std::int64_t level, std::int64_t from, std::int64_t to) const;
    // The highest and lowest prices of steps 0..step.
    std::int64_t high_until(std::int64_t step) const;
    std::int64_t low_until(std::int64_t step) const;
    std::int64_t high() const { return std::max(price_[1], price_[2]); }
    std::int64_t low() const { return std::min(price_[1], price_[2]); }

private:
    std::int64_t price_[4];  // open, first extreme, second extreme, close
    std::int64_t at_[4];     // the step at each of those corners
};

// The price of `bar`'s path at `fraction` of its minute (0..1), rounded to the point.
double path_price(const mt5::Rate& bar, double fraction, double point = kGoldPoint);

// The part of an M1 bar formed by `fraction` of its minute (0..1), along the bar's path: open
// kept, close = the path price there, high and low = the extremes reached so far.
mt5::Rate partial_bar(const mt5::Rate& bar, double fraction, double point = kGoldPoint);

// The prices shown at a server time in milliseconds: on the path of the M1 bar that holds that
// time, or the close of the last bar when none does (market closed, a gap in a history, the feed
// after a history's end). Nothing before the first bar.
struct Quote {
    std::int64_t bid = 0;  // points
    std::int64_t ask = 0;  // points: bid + the bar's spread
    std::int64_t time_msc = 0;  // the server time of the price: now inside a bar, else the bar's last second
    bool in_bar = false;
};
std::optional<Quote> quote_at(M1Source& source, std::int64_t server_ms, double point);

// Whether the market trades at a server time: a bar holds its minute, or it lies in a gap of a
// few missing minutes between two bars of the same server day (histories skip quiet minutes).
inline constexpr std::int64_t kMaxSessionGapMinutes = 15;
bool market_open(M1Source& source, std::int64_t server_ms);
// Aggregates M1 bars into bars of `period` seconds aligned to server midnight.
void aggregate_into(std::span<const mt5::Rate> m1, int period, std::vector<mt5::Rate>& out);
// The bars aggregate_into makes of `m1`, straight into columns (no volumes), with no copy of the
// bars in between.
core::BarFrame aggregate_columns(std::span<const mt5::Rate> m1, int period);

}  // namespace solvane::sim
