#include "records/trade_stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/print.h"

namespace solvane::trade_stats {

namespace {

using trade_history::TradeLegRecord;

// Running totals of one period (or of everything).
struct Bucket {
    int trades = 0;
    int wins = 0;
    int losses = 0;
    int breakevens = 0;
    double pips = 0.0;

    void add(const TradeLegRecord& record) {
        ++trades;
        if (record.result == "WIN")
            ++wins;
        else if (record.result == "LOSS")
            ++losses;
        else
            ++breakevens;
        pips += record.pips;
    }
};

double _win_rate(int wins, int losses) {
    const int decisive = wins + losses;
    if (decisive == 0) return 0.0;
    return core::round_to(static_cast<double>(wins) / decisive * 100.0, 1);
}

// The pips total to 1 decimal. A sum a hair below zero (0.3 - 0.1 - 0.2 in binary) rounds to -0.0,
// which would read "-0.0": it is written as plain zero.
double _rounded_pips(double sum) {
    const double rounded = core::round_to(sum, 1);
    return rounded == 0.0 ? 0.0 : rounded;
}

OverallSummary _result(const Bucket& bucket) {
    return OverallSummary{bucket.trades, bucket.wins,   bucket.losses,
                          bucket.breakevens, _win_rate(bucket.wins, bucket.losses), _rounded_pips(bucket.pips)};
}

std::string_view _period_format(std::string_view period) {
    for (const auto& [name, format] : PERIOD_FORMATS)
        if (name == period) return format;
    std::string keys;
    for (const auto& [name, format] : PERIOD_FORMATS) keys += (keys.empty() ? "'" : ", '") + std::string(name) + "'";
    throw std::invalid_argument("period phải là một trong [" + keys + "]");
}

void _append_number(std::string& out, long long value, int width) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    out += buf;
}

// Formats the date of `t` with the directives the period formats use: %Y %m %d (calendar year,
// month, day), %G %V (ISO 8601 week-numbering year and week 01..53); other characters are copied.
std::string _format_period(core::LocalTime t, std::string_view format) {
    using namespace std::chrono;
    const local_days day = floor<days>(t);
    const year_month_day date{day};
    // The ISO week is the Monday-to-Sunday week; it belongs to the year of its Thursday, and its
    // number counts the weeks since that year's first Thursday.
    const local_days thursday = day + days{4 - static_cast<int>(weekday{day}.iso_encoding())};
    const year iso_year = year_month_day{thursday}.year();
    const long long iso_week = (thursday - local_days{iso_year / January / 1}).count() / 7 + 1;

    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        switch (format[++i]) {
            case 'Y': _append_number(out, static_cast<int>(date.year()), 4); break;
            case 'm': _append_number(out, static_cast<unsigned>(date.month()), 2); break;
            case 'd': _append_number(out, static_cast<unsigned>(date.day()), 2); break;
            case 'G': _append_number(out, static_cast<int>(iso_year), 4); break;
            case 'V': _append_number(out, iso_week, 2); break;
            default: out += '%'; out += format[i]; break;
        }
    }
    return out;
}

}  // namespace

std::vector<PeriodSummary> summarize(std::span<const TradeLegRecord> records, std::string_view period) {
    const std::string_view format = _period_format(period);
    // Keys ordered descending as text: with these key forms that is newest first.
    std::map<std::string, Bucket, std::greater<>> buckets;
    std::size_t undated = 0;
    for (const TradeLegRecord& record : records) {
        const std::optional<core::LocalTime> closed = core::parse_iso(record.closed_at);
        if (!closed) {
            ++undated;
            continue;
        }
        buckets[_format_period(*closed, format)].add(record);
    }
    if (undated > 0)
        core::print("⚠️  " + std::to_string(undated) + " lệnh trong " + trade_history::HISTORY_FILE +
                    " có closed_at không đọc được thành ngày giờ — không tính vào thống kê theo kỳ.");

    std::vector<PeriodSummary> rows;
    rows.reserve(buckets.size());
    for (const auto& [key, bucket] : buckets) {
        const OverallSummary r = _result(bucket);
        rows.push_back(PeriodSummary{key, r.trades, r.wins, r.losses, r.breakevens, r.win_rate, r.pips});
    }
    return rows;
}

std::vector<PeriodSummary> summarize(std::string_view period) {
    _period_format(period);  // refused before the file is read
    const std::vector<TradeLegRecord> history = trade_history::load_history();
    return summarize(history, period);
}

OverallSummary overall_summary(std::span<const TradeLegRecord> records) {
    Bucket bucket;
    for (const TradeLegRecord& record : records) bucket.add(record);
    return _result(bucket);
}

OverallSummary overall_summary() {
    const std::vector<TradeLegRecord> history = trade_history::load_history();
    return overall_summary(history);
}

}  // namespace solvane::trade_stats
