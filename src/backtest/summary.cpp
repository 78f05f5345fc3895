/*
 * Turns a run's closed legs and the server's deals into figures, a JSON summary and an HTML page.
 * Money figures come from the deals, pip and risk figures from the legs. The figures go into the
 * summary, and the page reads the summary back by key, so a key renamed in one must be renamed in
 * the other. The page takes the legs again for its table of closed trades.
 */
#include "backtest/summary.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/text.h"
#include "execution/mt5_trading.h"
#include "records/trade_stats.h"

namespace solvane::backtest {
namespace {

using core::Json;
using core::base64;
using core::escape_html;

Json period_json(const trade_stats::PeriodSummary& s) {
    Json j = Json::object();
    j["period"] = s.period;
    j["trades"] = s.trades;
    j["wins"] = s.wins;
    j["losses"] = s.losses;
    j["breakevens"] = s.breakevens;
    j["win_rate"] = s.win_rate;
    j["pips"] = s.pips;
    return j;
}

// A missing figure is written as null rather than left out, so its key can be read without a test.
Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }



// A JSON value as the page shows it: numbers in their shortest form, null as "—".
std::string cell(const Json& value) {
    // The order of the tests matters: a float also counts as a number, so it must be caught before
    // the integer case. Strings are escaped here, so a caller can put the result straight into the
    // page.
    if (value.is_null()) return "—";
    if (value.is_number_float()) return core::format_real(value.get<double>());
    if (value.is_number()) return core::json_inline(value);
    if (value.is_string()) return escape_html(value.get<std::string>());
    // A list of names (a history given as several files): one after the other.
    if (value.is_array() && !value.empty() &&
        std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); })) {
        std::string text;
        for (const Json& item : value) text += (text.empty() ? "" : ", ") + escape_html(item.get<std::string>());
        return text;
    }
    // Booleans, objects, mixed lists and the empty list end here as escaped JSON text. The list
    // case above excludes an empty list because all_of is true for it and the cell would come out
    // blank.
    return escape_html(core::json_inline(value));
}

// The legs by closing time, file order among equals.
std::vector<const trade_history::TradeLegRecord*> in_closing_order(const std::vector<trade_history::TradeLegRecord>& legs) {
    // The pointers refer to the caller's vector, so the result is valid only while that vector
    // lives unchanged. Closing times are compared as text, which matches time order as long as
    // they share one fixed-width form with the year first.
    std::vector<const trade_history::TradeLegRecord*> ordered;
    ordered.reserve(legs.size());
    for (const auto& leg : legs) ordered.push_back(&leg);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->closed_at < b->closed_at; });
    return ordered;
}

}  // namespace

// Works in two separate passes, deals for money and legs for pips. Running sums stay unrounded
// until the end, so rounding errors do not build up. Example: opening at 1000 with changes +50,
// -80, +10, the balance goes 1050, 970, 980; profit is -20, the deepest fall 80 and the profit
// factor 60 / 80 = 0.75.
Figures compute_figures(const std::vector<trade_history::TradeLegRecord>& legs, const std::vector<mt5::TradeDeal>& deals,
                        double opening_balance) {
    Figures f;
    // Money: every deal in the server's order; an entry deal changes nothing but its commission.
    double balance = opening_balance, peak = opening_balance, gross_profit = 0.0, gross_loss = 0.0;
    for (const mt5::TradeDeal& deal : deals) {
        // Commission is a signed amount, 0 or below, so adding it takes the cost off.
        const double change = deal.profit + deal.commission + deal.swap;
        f.commission += deal.commission;
        // A deal that leaves the balance as it was gets no curve point. Its commission is added
        // before this skip, so a profit of 2 cancelled by a commission of -2 still shows in the
        // commission total.
        if (change == 0.0) continue;
        balance += change;
        f.profit += change;
        (change > 0 ? gross_profit : gross_loss) += std::abs(change);
        // The peak starts at the opening balance, so a loss on the very first deal already counts
        // as a fall. It must be raised before the fall is measured, or a new high would give a
        // negative difference.
        peak = std::max(peak, balance);
        f.max_drawdown_money = std::max(f.max_drawdown_money, peak - balance);
        // Only the curve's copy is rounded; the running balance keeps its full precision.
        f.balance.push_back({core::iso_seconds(core::LocalTime{std::chrono::seconds{deal.time}}), core::round_to(balance, 2)});
    }
    f.profit = core::round_to(f.profit, 2);
    f.commission = core::round_to(f.commission, 2);
    f.max_drawdown_money = core::round_to(f.max_drawdown_money, 2);
    // Without a losing deal there is nothing to divide by, and the factor stays empty.
    if (gross_loss > 0) f.profit_factor = core::round_to(gross_profit / gross_loss, 2);

    // Legs in closing order.
    const auto ordered = in_closing_order(legs);
    // The pips peak starts at 0, so legs of -20, +50, -30 give running sums -20, 30, 0 and a
    // deepest fall of 30.
    double pips = 0.0, pips_peak = 0.0, r_sum = 0.0;
    int r_count = 0, streak = 0;
    for (const auto* leg : ordered) {
        pips += leg->pips;
        pips_peak = std::max(pips_peak, pips);
        f.max_drawdown_pips = std::max(f.max_drawdown_pips, pips_peak - pips);
        f.pips.push_back({leg->closed_at, core::round_to(pips, 1)});
        // The distance from entry to stop-loss in pips. A leg lacking either price, or with both
        // equal, gets 0 and is left out of the average below, which also avoids a division by
        // zero.
        const double risk_pips =
            leg->entry_price && leg->sl ? std::abs(*leg->entry_price - *leg->sl) / mt5_trading::PIP_SIZE : 0.0;
        if (risk_pips > 0) {
            // Pips over risk: with 50 pips at risk, +100 pips adds 2 and -50 adds -1, so those two
            // legs average 0.5.
            r_sum += leg->pips / risk_pips;
            ++r_count;
        }
        // Any result other than "LOSS" ends the streak: LOSS, LOSS, WIN, LOSS leaves the longest
        // at 2.
        streak = leg->result == "LOSS" ? streak + 1 : 0;
        f.longest_losing_streak = std::max(f.longest_losing_streak, streak);
    }
    f.max_drawdown_pips = core::round_to(f.max_drawdown_pips, 1);
    if (r_count) f.average_r = core::round_to(r_sum / r_count, 2);
    return f;
}

Json summary_json(const Json& settings, const std::vector<trade_history::TradeLegRecord>& legs, const Figures& figures,
                  const std::map<std::string, std::size_t>& statuses, double wall_seconds) {
    Json j = Json::object();
    j["settings"] = settings;
    const auto overall = trade_stats::overall_summary(legs);
    Json o = Json::object();
    o["trades"] = overall.trades;
    o["wins"] = overall.wins;
    o["losses"] = overall.losses;
    o["breakevens"] = overall.breakevens;
    o["win_rate"] = overall.win_rate;
    o["pips"] = overall.pips;
    j["overall"] = o;
    // The same word selects the grouping and names the key; the report reads the rows under "day".
    for (const char* period : {"day", "week", "month"}) {
        Json rows = Json::array();
        for (const auto& row : trade_stats::summarize(legs, period)) rows.push_back(period_json(row));
        j[period] = rows;
    }
    j["profit"] = figures.profit;
    // The key is absent when the total is zero, so the report tests for it before adding its row.
    if (figures.commission != 0.0) j["commission"] = figures.commission;
    j["max_drawdown_money"] = figures.max_drawdown_money;
    j["max_drawdown_pips"] = figures.max_drawdown_pips;
    j["profit_factor"] = optional_number(figures.profit_factor);
    j["average_r"] = optional_number(figures.average_r);
    j["longest_losing_streak"] = figures.longest_losing_streak;
    std::size_t cycles = 0;
    Json by_status = Json::object();
    for (const auto& [status, count] : statuses) {
        by_status[status] = count;
        // The total is the sum of the counts per status: counts of 3 and 2 give 5 cycles.
        cycles += count;
    }
    j["cycles"] = cycles;
    j["statuses"] = by_status;
    j["wall_seconds"] = core::round_to(wall_seconds, 3);
    return j;
}

// Appends the page to one string from top to bottom. The summary must hold the keys that
// summary_json writes, with numbers for the pips, since they are read here without a test.
std::string report_html(const Json& summary, const std::vector<trade_history::TradeLegRecord>& legs,
                        const std::map<std::string, std::string>& images) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"vi\"><head><meta charset=\"utf-8\"><title>Solvane — backtest</title>\n<style>\n"
         "body{background:#050505;color:#f5efdf;font-family:'DejaVu Sans',Arial,sans-serif;margin:24px;}\n"
         "h1{color:#F5D76E;font-size:22px;margin:0 0 4px}h2{color:#D4AF37;font-size:16px;margin:22px 0 8px}\n"
         "table{border-collapse:collapse;font-size:13px}td,th{padding:4px 10px;border-bottom:1px solid "
         "rgba(212,175,55,46);text-align:right}th{color:#D4AF37;font-weight:600}td.l,th.l{text-align:left}\n"
         ".win{color:#2ee6a6}.loss{color:#f87171}.even{color:#e8871a}.muted{color:#8a8275}\n"
         ".grid{display:flex;flex-wrap:wrap;gap:24px}.card{background:#0D0D0D;border:1px solid rgba(212,175,55,97);"
         "border-radius:8px;padding:12px 16px}\nimg{max-width:100%;border:1px solid rgba(212,175,55,46);border-radius:6px}\n"
         "</style></head><body>\n<h1>Solvane — backtest</h1>\n";
    const Json& s = summary;
    // The history name and the period may be missing from the settings; each then shows as a dash.
    h += "<p class=\"muted\">" + cell(s["settings"].value("m1", Json("—"))) + " · " +
         cell(s["settings"].value("from", Json(nullptr))) + " → " + cell(s["settings"].value("to", Json(nullptr))) +
         "</p>\n";
    // summary_json writes no notes, so they appear only when a caller has added them to the
    // summary.
    if (const auto notes = s.find("notes"); notes != s.end())
        for (const Json& note : *notes) h += "<p class=\"loss\">⚠ " + cell(note) + "</p>\n";

    h += "<div class=\"grid\"><div class=\"card\"><h2>Cài đặt</h2><table>\n";
    // The settings are listed by whatever keys they hold, so a new one shows up without a change
    // here.
    for (const auto& [key, value] : s["settings"].items())
        h += "<tr><th class=\"l\">" + escape_html(key) + "</th><td class=\"l\">" + cell(value) + "</td></tr>\n";
    h += "</table></div>\n<div class=\"card\"><h2>Tổng quan</h2><table>\n";
    const Json& o = s["overall"];
    // Name and value go into the page as they are, so each call must pass text that is already
    // escaped, or plain markup-free text. The status table below reuses this and escapes the names
    // itself.
    const auto row = [&h](const std::string& name, const std::string& value) {
        h += "<tr><th class=\"l\">" + name + "</th><td>" + value + "</td></tr>\n";
    };
    row("Số lệnh", cell(o["trades"]));
    row("Thắng/Thua/Hoà", cell(o["wins"]) + "/" + cell(o["losses"]) + "/" + cell(o["breakevens"]));
    row("Tỷ lệ thắng", cell(o["win_rate"]) + "%");
    row("Tổng pip", escape_html(core::format_signed1(o["pips"].get<double>())));
    row("Lãi/lỗ (USD)", cell(s["profit"]));
    if (s.contains("commission")) row("Phí hoa hồng (USD)", cell(s["commission"]));
    row("Sụt giảm tối đa (USD)", cell(s["max_drawdown_money"]));
    row("Sụt giảm tối đa (pip)", cell(s["max_drawdown_pips"]));
    row("Profit factor", cell(s["profit_factor"]));
    row("Trung bình mỗi lệnh (R)", cell(s["average_r"]));
    row("Chuỗi thua dài nhất", cell(s["longest_losing_streak"]));
    row("Số chu kỳ", cell(s["cycles"]));
    h += "</table></div>\n<div class=\"card\"><h2>Kết quả chu kỳ</h2><table>\n";
    for (const auto& [status, count] : s["statuses"].items()) row(escape_html(status), cell(count));
    h += "</table></div></div>\n";

    // This list fixes the order of the pictures. One that was not given loses its heading too, and
    // other keys in the map are ignored.
    for (const auto& [key, title] : {std::pair<const char*, const char*>{"equity", "Số dư tài khoản (USD)"},
                                     {"pips", "Pip cộng dồn"}}) {
        const auto it = images.find(key);
        if (it == images.end()) continue;
        h += std::string("<h2>") + title + "</h2>\n<img alt=\"" + title + "\" src=\"data:image/png;base64," +
             base64(it->second) + "\">\n";
    }

    h += "<h2>Theo ngày</h2>\n<table><tr><th class=\"l\">Kỳ</th><th>Số lệnh</th><th>Thắng/Thua/Hoà</th>"
         "<th>Tỷ lệ thắng</th><th>Pip</th></tr>\n";
    for (const Json& d : s["day"]) {
        // The colour follows the sign of the day's pips, not its wins and losses: a day with more
        // wins can still be red.
        const double p = d["pips"].get<double>();
        h += "<tr><td class=\"l\">" + cell(d["period"]) + "</td><td>" + cell(d["trades"]) + "</td><td>" + cell(d["wins"]) +
             "/" + cell(d["losses"]) + "/" + cell(d["breakevens"]) + "</td><td>" + cell(d["win_rate"]) +
             "%</td><td class=\"" + (p > 0 ? "win" : p < 0 ? "loss" : "even") + "\">" +
             escape_html(core::format_signed1(p)) + "</td></tr>\n";
    }
    h += "</table>\n";

    h += "<h2>Các lệnh đã đóng</h2>\n<table><tr><th class=\"l\">Mở lúc</th><th class=\"l\">Đóng lúc</th>"
         "<th class=\"l\">Hướng</th><th class=\"l\">Chân</th><th>Entry</th><th>SL</th><th>TP</th><th class=\"l\">Kết quả</th>"
         "<th>Pip</th><th class=\"l\">Lý do đóng</th></tr>\n";
    // The same order as the pips curve, so row n of the table belongs to point n of that curve.
    const auto ordered = in_closing_order(legs);
    for (const auto* leg : ordered) {
        // Results other than "WIN" and "LOSS" share the breakeven colour.
        const std::string css = leg->result == "WIN" ? "win" : leg->result == "LOSS" ? "loss" : "even";
        // The first target is shown when the leg has one, else the second; with neither the cell
        // is a dash.
        const auto tp = leg->tp1 ? leg->tp1 : leg->tp2;
        h += "<tr><td class=\"l\">" + escape_html(leg->opened_at.value_or("—")) + "</td><td class=\"l\">" +
             escape_html(leg->closed_at) + "</td><td class=\"l\">" + escape_html(leg->direction) + "</td><td class=\"l\">" +
             escape_html(leg->leg.value_or("—")) + "</td><td>" + (leg->entry_price ? core::format_real(*leg->entry_price) : "—") + "</td><td>" +
             (leg->sl ? core::format_real(*leg->sl) : "—") + "</td><td>" + (tp ? core::format_real(*tp) : "—") + "</td><td class=\"l " +
             css + "\">" + escape_html(leg->result) + "</td><td class=\"" + css + "\">" +
             escape_html(core::format_signed1(leg->pips)) + "</td><td class=\"l\">" + escape_html(leg->close_reason) +
             "</td></tr>\n";
    }
    h += "</table>\n</body></html>\n";
    return h;
}

}  // namespace solvane::backtest
