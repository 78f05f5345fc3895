#include "optimize/report.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/files.h"
#include "core/numfmt.h"
#include "core/text.h"

namespace solvane::optimize {
namespace {

using core::base64;
using core::escape_html;


std::string number(double v) { return std::isinf(v) ? "∞" : core::format_real(core::round_to(v, 2)); }
std::string optional_number(const std::optional<double>& v) { return v ? core::format_real(*v) : "—"; }
std::string value_text(const core::Json& v) {
    if (v.is_number_float()) return core::format_real(v.get<double>());
    return core::json_inline(v);
}

std::string settings_text(const Combination& settings) {
    if (settings.empty()) return "mặc định";
    std::string out;
    for (const auto& [name, value] : settings) out += (out.empty() ? "" : ", ") + name + "=" + value_text(value);
    return out;
}

std::string image(const std::string& title, const std::string& png) {
    return "<img alt=\"" + escape_html(title) + "\" src=\"data:image/png;base64," + base64(png) + "\">\n";
}

// The result columns of a row.
std::string result_cells(const Row& r, const std::string& objective) {
    return "<td>" + std::to_string(r.legs) + "</td><td>" + core::format_real(r.win_rate) + "%</td><td>" +
           escape_html(core::format_signed1(r.net_pips)) + "</td><td>" + core::format_real(r.profit) + "</td><td>" +
           optional_number(r.profit_factor) + "</td><td>" + core::format_real(r.max_drawdown) + "</td><td>" +
           optional_number(r.average_r) + "</td><td>" + std::to_string(r.longest_losing_streak) + "</td><td>" +
           number(objective_value(r, objective)) + "</td>";
}

const char* const kResultHeads =
    "<th>Số lệnh</th><th>Tỷ lệ thắng</th><th>Pip</th><th>Lãi/lỗ (USD)</th><th>Profit factor</th>"
    "<th>Sụt giảm tối đa (USD)</th><th>R trung bình</th><th>Chuỗi thua</th><th>Mục tiêu</th>";

// A colour from red (worst) through amber to green (best) for a share from 0 to 1.
std::string heat_colour(double share) {
    const int r = static_cast<int>(std::lround(share < 0.5 ? 190 : 190 - (share - 0.5) * 2 * 150));
    const int g = static_cast<int>(std::lround(share < 0.5 ? 50 + share * 2 * 110 : 160));
    return "rgb(" + std::to_string(r) + "," + std::to_string(g) + ",60)";
}

std::string heat_map(const Plan& plan, const std::vector<const Row*>& rows, const Axis& a, const Axis* b) {
    // Each cell: the best objective among the runs with those two values and enough legs.
    const auto cell_value = [&](const core::Json& va, const core::Json* vb) -> std::optional<double> {
        std::optional<double> best;
        for (const Row* r : rows) {
            if (r->legs < plan.min_legs) continue;
            bool match_a = false, match_b = vb == nullptr;
            for (const auto& [name, value] : r->run->settings) {
                if (name == a.name && value == va) match_a = true;
                if (b && name == b->name && value == *vb) match_b = true;
            }
            if (!match_a || !match_b) continue;
            const double v = objective_value(*r, plan.objective);
            if (!best || v > *best) best = v;
        }
        return best;
    };
    std::vector<std::vector<std::optional<double>>> cells;
    double low = INFINITY, high = -INFINITY;
    for (const auto& va : a.values) {
        cells.emplace_back();
        const std::size_t columns = b ? b->values.size() : 1;
        for (std::size_t j = 0; j < columns; ++j) {
            const auto v = cell_value(va, b ? &b->values[j] : nullptr);
            cells.back().push_back(v);
            if (v && std::isfinite(*v)) low = std::min(low, *v), high = std::max(high, *v);
        }
    }
    std::string h = "<table class=\"heat\"><tr><th class=\"l\">" + escape_html(a.name) + (b ? " \\ " + escape_html(b->name) : "") +
                    "</th>";
    if (b) {
        for (const auto& vb : b->values) h += "<th>" + escape_html(value_text(vb)) + "</th>";
    } else {
        h += "<th>" + escape_html(plan.objective) + "</th>";
    }
    h += "</tr>\n";
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        h += "<tr><th class=\"l\">" + escape_html(value_text(a.values[i])) + "</th>";
        for (const auto& v : cells[i]) {
            if (!v) {
                h += "<td class=\"muted\">—</td>";
                continue;
            }
            const double share = std::isinf(*v) ? 1.0 : high > low ? (*v - low) / (high - low) : 1.0;
            h += "<td style=\"background:" + heat_colour(share) + "\">" + number(*v) + "</td>";
        }
        h += "</tr>\n";
    }
    return h + "</table>\n";
}

}  // namespace


std::string report_html(const Plan& plan, const std::vector<Row>& rows, const std::optional<core::Json>& best,
                        const CurvePainter& paint) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"vi\"><head><meta charset=\"utf-8\"><title>Solvane — tối ưu hoá</title>\n<style>\n"
         "body{background:#050505;color:#f5efdf;font-family:'DejaVu Sans',Arial,sans-serif;margin:24px;}\n"
         "h1{color:#F5D76E;font-size:22px;margin:0 0 4px}h2{color:#D4AF37;font-size:16px;margin:22px 0 8px}\n"
         "table{border-collapse:collapse;font-size:13px}td,th{padding:4px 10px;border-bottom:1px solid "
         "rgba(212,175,55,0.18);text-align:right}th{color:#D4AF37;font-weight:600}td.l,th.l{text-align:left}\n"
         ".muted{color:#8a8275}.heat td{color:#050505;font-weight:600;min-width:56px;text-align:center}\n"
         "code{background:#0D0D0D;border:1px solid rgba(212,175,55,0.38);border-radius:6px;padding:8px;display:block;"
         "white-space:pre-wrap;word-break:break-all}\n"
         "img{max-width:100%;border:1px solid rgba(212,175,55,0.18);border-radius:6px}\n"
         "</style></head><body>\n<h1>Solvane — tối ưu hoá</h1>\n";
    h += "<p class=\"muted\">" + escape_html(core::path_from_utf8(plan.base.m1).filename().string()) + " · " +
         escape_html(plan.base.from.value_or("đầu lịch sử")) + " → " + escape_html(plan.base.to.value_or("cuối lịch sử")) +
         " · mục tiêu " + escape_html(plan.objective) + " · tối thiểu " + std::to_string(plan.min_legs) + " lệnh · " +
         std::to_string(rows.size()) + "/" + std::to_string(plan.runs.size()) + " lượt chạy xong</p>\n";

    if (best) {
        h += "<h2>Cài đặt tốt nhất</h2>\n<p>Lượt " + escape_html((*best)["id"].get<std::string>()) + ": " +
             escape_html(core::json_inline((*best)["settings"])) + "</p>\n<code>" +
             escape_html((*best)["command"].get<std::string>()) + "</code>\n";
    } else {
        h += "<p class=\"muted\">Chưa có lượt chạy nào xong.</p>\n";
    }

    // The rows the ranking and the heat maps show: every run, or with walk-forward the train runs
    // of the last window that has any.
    std::vector<const Row*> ranked_rows;
    std::vector<Window> windows = walk_forward(plan, rows);
    if (plan.walk_forward) {
        int last = 0;
        for (const auto& w : windows) {
            if (w.best_train) last = w.window;
        }
        for (const auto& r : rows) {
            if (r.run->window == last && r.run->part == "train") ranked_rows.push_back(&r);
        }
    } else {
        for (const auto& r : rows) ranked_rows.push_back(&r);
    }
    std::vector<Row> ranked_copy;
    for (const Row* r : ranked_rows) ranked_copy.push_back(*r);
    const auto order = rank(ranked_copy, plan.objective, plan.min_legs);

    if (plan.walk_forward) {
        h += "<h2>Walk-forward: " + std::to_string(plan.walk_forward->train_days) + " ngày chọn, " +
             std::to_string(plan.walk_forward->test_days) +
             " ngày kiểm tra</h2>\n<table><tr><th>Cửa sổ</th><th class=\"l\">Ngày kiểm tra</th><th class=\"l\">Cài "
             "đặt chọn</th><th>Pip trong mẫu</th><th>PF trong mẫu</th><th>Pip ngoài mẫu</th><th>PF ngoài mẫu</th>"
             "<th>Pip mặc định</th><th>PF mặc định</th></tr>\n";
        std::vector<const Row*> in_sample, out_sample, defaults;
        for (const auto& w : windows) {
            in_sample.push_back(w.best_train);
            out_sample.push_back(w.chosen_test);
            defaults.push_back(w.default_test);
            const auto pips = [](const Row* r) { return r ? escape_html(core::format_signed1(r->net_pips)) : std::string("—"); };
            const auto pf = [](const Row* r) { return r ? optional_number(r->profit_factor) : std::string("—"); };
            h += "<tr><td>" + std::to_string(w.window) + "</td><td class=\"l\">" + escape_html(w.test_from) + " → " +
                 escape_html(w.test_to) + "</td><td class=\"l\">" +
                 (w.best_train ? escape_html(settings_text(w.best_train->run->settings)) : "—") + "</td><td>" +
                 pips(w.best_train) + "</td><td>" + pf(w.best_train) + "</td><td>" + pips(w.chosen_test) + "</td><td>" +
                 pf(w.chosen_test) + "</td><td>" + pips(w.default_test) + "</td><td>" + pf(w.default_test) + "</td></tr>\n";
        }
        h += "</table>\n<h2>Cạnh nhau</h2>\n<table><tr><th class=\"l\"></th>" + std::string(kResultHeads) + "</tr>\n";
        const Row in = stitch(in_sample), out = stitch(out_sample), def = stitch(defaults);
        h += "<tr><th class=\"l\">Tốt nhất trong mẫu (các ngày chọn)</th>" + result_cells(in, plan.objective) + "</tr>\n";
        h += "<tr><th class=\"l\">Ngoài mẫu, nối liền</th>" + result_cells(out, plan.objective) + "</tr>\n";
        h += "<tr><th class=\"l\">Cài đặt mặc định, cùng các ngày</th>" + result_cells(def, plan.objective) + "</tr>\n";
        h += "</table>\n";
        if (paint) {
            const std::string title = "Số dư: ngoài mẫu và mặc định (USD)";
            h += image(title, paint(title, {{"ngoài mẫu", out.balance}, {"mặc định", def.balance}}));
        }
    }

    // Heat maps: each two varied settings (the first ten pairs), or the one.
    std::vector<Axis> axes;
    for (const auto& [key, values] : plan.space.items()) {
        if (!is_setting(key)) continue;
        Axis axis{key, {}};
        std::set<std::string> seen;
        for (const auto& r : plan.runs) {
            for (const auto& [name, value] : r.settings) {
                if (name == key && seen.insert(core::json_inline(value)).second) axis.values.push_back(value);
            }
        }
        std::sort(axis.values.begin(), axis.values.end(), [](const core::Json& x, const core::Json& y) {
            if (x.is_number() && y.is_number()) return x.get<double>() < y.get<double>();
            return core::json_inline(x) < core::json_inline(y);
        });
        axes.push_back(std::move(axis));
    }
    h += "<h2>Bản đồ nhiệt: " + escape_html(plan.objective) + " tốt nhất</h2>\n<div>\n";
    int maps = 0;
    if (axes.size() == 1) h += heat_map(plan, ranked_rows, axes[0], nullptr);
    for (std::size_t i = 0; i < axes.size() && maps < 10; ++i) {
        for (std::size_t j = i + 1; j < axes.size() && maps < 10; ++j, ++maps) {
            h += heat_map(plan, ranked_rows, axes[i], &axes[j]) + "<br>\n";
        }
    }
    h += "</div>\n";

    if (paint && !order.empty()) {
        std::vector<NamedCurve> curves;
        for (std::size_t k = 0; k < order.size() && k < 10; ++k) {
            const Row& r = ranked_copy[order[k]];
            curves.push_back({r.run->id, r.balance});
        }
        const std::string title = "Số dư của 10 lượt tốt nhất (USD)";
        h += "<h2>" + title + "</h2>\n" + image(title, paint(title, curves));
    }

    h += "<h2>Xếp hạng</h2>\n<table><tr><th>Hạng</th><th class=\"l\">Lượt</th><th class=\"l\">Cài đặt</th>" +
         std::string(kResultHeads) + "</tr>\n";
    for (std::size_t k = 0; k < order.size() && k < 500; ++k) {
        const Row& r = ranked_copy[order[k]];
        const bool few = r.legs < plan.min_legs;
        h += std::string("<tr") + (few ? " class=\"muted\"" : "") + "><td>" + std::to_string(k + 1) + "</td><td class=\"l\">" +
             escape_html(r.run->id) + "</td><td class=\"l\">" + escape_html(settings_text(r.run->settings)) + "</td>" +
             result_cells(r, plan.objective) + "</tr>\n";
    }
    h += "</table>\n";
    if (order.size() > 500) h += "<p class=\"muted\">… và " + std::to_string(order.size() - 500) + " lượt nữa trong results.csv</p>\n";
    h += "</body></html>\n";
    return h;
}

}  // namespace solvane::optimize
