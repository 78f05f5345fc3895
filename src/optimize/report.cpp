/*
 * Builds the sweep's result page as one HTML string, with its styles inline and its images
 * embedded. report_html sorts the finished rows into views, each a list of ranked lines, and sends
 * every view through the same steps: heat maps, balance curves, ranking table. With walk-forward,
 * a section comparing the windows comes first. All heat maps share one Scale, which grows while
 * their cells are computed, so every map must be filled before the legend or a table is drawn.
 * Maps and entries hold plain pointers into the axes, rows and settings, which must outlive them.
 */
#include "optimize/report.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "backtest/run_settings.h"
#include "core/files.h"
#include "core/numfmt.h"
#include "core/text.h"
#include "sim/history_file.h"

namespace solvane::optimize {
namespace {

using core::base64;
using core::escape_html;

// Infinity gets its sign before any rounding; the rest is rounded to two decimals first, so 10 / 3
// is printed from 3.33.
std::string number(double v) { return std::isinf(v) ? "∞" : core::format_real(core::round_to(v, 2)); }
std::string optional_number(const std::optional<double>& v) { return v ? core::format_real(*v) : "—"; }
// The text is not HTML-escaped here or in settings_text: whoever puts it on the page passes it
// through escape_html.
std::string value_text(const core::Json& v) {
    if (v.is_number_float()) return core::format_real(v.get<double>());
    return core::json_inline(v);
}

// An empty combination stands for the default settings and gets a word of its own, so the column
// is not blank. Otherwise the pairs are joined in their stored order, as in "a=1, b=2".
std::string settings_text(const Combination& settings) {
    if (settings.empty()) return "mặc định";
    std::string out;
    for (const auto& [name, value] : settings) out += (out.empty() ? "" : ", ") + name + "=" + value_text(value);
    return out;
}

// `png` is the image's bytes, not a path: they go into the page as a data URI, so no image file
// has to travel with it. The title is escaped because it stands inside an attribute.
std::string image(const std::string& title, const std::string& png) {
    return "<img alt=\"" + escape_html(title) + "\" src=\"data:image/png;base64," + base64(png) + "\">\n";
}

// The text goes in as it is, which lets a caller pass markup such as the nowrap span of the
// windows table. Text that may hold special characters must be escaped before the call.
std::string td(const std::string& text) { return "<td>" + text + "</td>"; }
std::string td_left(const std::string& text) { return "<td class=\"l\">" + text + "</td>"; }

// The result columns of a row.
std::string result_cells(const Row& r, const std::string& objective) {
    // The nine cells stand in the order of the nine headings in kResultHeads; a column added,
    // dropped or moved here must change there too.
    return td(std::to_string(r.legs)) + td(core::format_real(r.win_rate) + "%") +
           td(escape_html(core::format_signed1(r.net_pips))) + td(core::format_real(r.profit)) +
           td(optional_number(r.profit_factor)) + td(core::format_real(r.max_drawdown)) + td(optional_number(r.average_r)) +
           td(std::to_string(r.longest_losing_streak)) + td(number(objective_value(r, objective)));
}

const char* const kResultHeads =
    "<th>Số lệnh</th><th>Tỷ lệ thắng</th><th>Pip</th><th>Lãi/lỗ (USD)</th><th>Profit factor</th>"
    "<th>Sụt giảm tối đa (USD)</th><th>R trung bình</th><th>Chuỗi thua</th><th>Mục tiêu</th>";

// The figures of a stretch of days that compare whatever its length: per day and per leg.
const char* const kRateHeads =
    "<th>Số lệnh</th><th>Lệnh/ngày</th><th>Tỷ lệ thắng</th><th>Pip/ngày</th><th>Pip/lệnh</th><th>USD/ngày</th>"
    "<th>Profit factor</th><th>R trung bình</th>";

// The eight cells match kRateHeads in order. A divisor of 0 gives a dash instead of a division:
// `days` is 0 for a run without its own period, and a run may have no legs. For example, 30 legs
// and 45 pips over 20 days read 1.5 legs a day, 2.25 pips a day and 1.5 pips a leg.
std::string rate_cells(const Row& r, double days) {
    const auto per = [](double v, double n) { return n > 0 ? number(v / n) : std::string("—"); };
    return td(std::to_string(r.legs)) + td(per(r.legs, days)) + td(core::format_real(r.win_rate) + "%") +
           td(per(r.net_pips, days)) + td(per(r.net_pips, r.legs)) + td(per(r.profit, days)) +
           td(optional_number(r.profit_factor)) + td(optional_number(r.average_r));
}

// Days as a reader counts them: whole when they are.
std::string days_text(double days) {
    // The cast drops the decimals, so 5.0 reads "5"; a part day such as 2.5 goes through number().
    return days == std::floor(days) ? std::to_string(static_cast<long long>(days)) : number(days);
}

// A period of whole server days as its first and last date; else its minutes.
std::string span_text(const std::string& from, const std::string& to) {
    // 16 is the length of "YYYY-MM-DDTHH:MM" and 10 that of its date. Any other text, such as the
    // words report_html puts in for an open start or end, fails the test and is printed unchanged.
    const bool whole = from.size() == 16 && to.size() == 16 && from.ends_with("T00:00") && to.ends_with("T23:59");
    return whole ? from.substr(0, 10) + " → " + to.substr(0, 10) : from + " → " + to;
}

// The calendar days a run covers (its first minute to its last, both included).
double days_of(const PlannedRun& run) {
    // 0 means the length is not known; rate_cells then shows dashes for the figures per day.
    if (!run.from || !run.to) return 0.0;
    const auto from = parse_minute(*run.from), to = parse_minute(*run.to);
    // The last minute counts in full, hence the 60 seconds: from T00:00 to T23:59 of one day is
    // 86340 + 60 = 86400 seconds, exactly 1 day.
    return from && to ? static_cast<double>(*to - *from + 60) / 86400.0 : 0.0;
}

// ---- Heat maps --------------------------------------------------------------------------------

// One colour scale for every heat map of the page, diverging from break-even: a profit factor of 1
// (on a log scale, so 0.5 and 2 lie as far from it), 0 for pips and money, 50% for the win rate.
struct Scale {
    // True when distances are measured between logarithms instead of by subtraction.
    bool ratio = false;
    double neutral = 0.0;
    // Only include() raises it. It stays 0 when no coloured cell was seen or all of them lie on
    // break-even.
    double extent = 0.0;  // the largest distance from break-even among the cells

    // Only profit_factor is measured as a ratio; an objective that is neither it nor win_rate
    // breaks even at 0, profit_over_drawdown among them.
    explicit Scale(const std::string& objective)
        : ratio(objective == "profit_factor"), neutral(objective == "profit_factor" ? 1.0 : objective == "win_rate" ? 50.0 : 0.0) {}
    double position(double v) const {
        // Zero and below have no logarithm and count as infinitely far on the losing side.
        // Otherwise 2 gives about 0.69 and 0.5 about -0.69, the same distance.
        if (ratio) return v <= 0 ? -INFINITY : std::log(v);
        return v - neutral;
    }
    void include(double v) {
        const double p = position(v);
        // An infinite or huge value does not set the extent: dividing by it would press every
        // other cell towards the neutral colour. share() gives such a value the full colour
        // instead.
        if (std::isfinite(p) && std::abs(p) < 1e6) extent = std::max(extent, std::abs(p));
    }
    // From -1 (the worst loss) through 0 (break-even) to 1.
    double share(double v) const {
        const double p = position(v);
        // The same limit as in include(), so whatever was left out of the extent lands at an end
        // of the scale.
        if (std::isinf(p) || std::abs(p) >= 1e6) return p > 0 ? 1.0 : -1.0;
        // With an extent of log 4, a profit factor of 2 gives 0.5 and one of 0.25 gives -1. An
        // extent of 0 would divide by zero, so the cell takes the neutral colour.
        return extent > 0 ? std::clamp(p / extent, -1.0, 1.0) : 0.0;
    }
    // The inverse of share() between its ends, used to label the legend. With an extent of log 4,
    // 0.5 gives back 2; for the win rate with an extent of 20, 0.5 gives 60.
    double value_at(double t) const {
        const double e = extent > 0 ? extent : 1.0;
        return ratio ? std::exp(t * e) : neutral + t * e;
    }
};

// Moves in a straight line from the neutral colour to the loss or gain colour by the size of `t`,
// which must lie within -1 to 1 to keep each channel in range. For example, 0.5 gives
// rgb(139,191,137), halfway to the gain colour.
std::string heat_colour(double t) {
    const double a = std::abs(t);
    const double neutral[3] = {214, 206, 186}, loss[3] = {205, 62, 52}, gain[3] = {64, 176, 88};
    const double* end = t < 0 ? loss : gain;
    std::string out = "rgb(";
    for (int i = 0; i < 3; ++i) {
        out += std::to_string(static_cast<int>(std::lround(neutral[i] + (end[i] - neutral[i]) * a))) + (i < 2 ? "," : ")");
    }
    return out;
}

// What a heat map reads: each entry's settings and result.
struct Entry {
    const Combination* settings = nullptr;
    const Row* row = nullptr;
};

struct Cell {
    // Empty when no entry has the cell's values; heat_table tests this first, since such a cell
    // also has `enough` false.
    std::optional<double> value;
    bool enough = true;  // from an entry with at least --min-legs legs
};

struct HeatMap {
    // Both axes belong to the caller's list. `b` is null for a map of a single setting, and each
    // row of `cells` then has one column; otherwise cells[i][j] belongs to a->values[i] and
    // b->values[j].
    const Axis* a = nullptr;
    const Axis* b = nullptr;
    std::vector<std::vector<Cell>> cells;
};

// Null when the combination does not set `name`, as with the empty combination of the default
// settings. The pointer is into `settings` and lives no longer than it.
const core::Json* setting_value(const Combination& settings, const std::string& name) {
    for (const auto& [key, value] : settings) {
        if (key == name) return &value;
    }
    return nullptr;
}

// Each cell: the best objective among the entries with those two values and enough legs; when none
// has enough, the best of the others, shown without colour.
HeatMap heat_cells(const Plan& plan, const std::vector<Entry>& entries, const Axis& a, const Axis* b, Scale& scale) {
    // The map keeps the address of the axis it was given, so the axes must not be moved or
    // destroyed while it is in use.
    HeatMap map{&a, b, {}};
    for (const auto& va : a.values) {
        map.cells.emplace_back();
        const std::size_t columns = b ? b->values.size() : 1;
        for (std::size_t j = 0; j < columns; ++j) {
            std::optional<double> best, best_few;
            for (const Entry& e : entries) {
                const core::Json* x = setting_value(*e.settings, a.name);
                // An entry that does not set this axis belongs to no cell; it is not taken as
                // having some default value.
                if (!x || *x != va) continue;
                if (b) {
                    const core::Json* y = setting_value(*e.settings, b->name);
                    if (!y || *y != b->values[j]) continue;
                }
                const double v = objective_value(*e.row, plan.objective);
                // Two bests are kept apart so that a lucky result on few legs cannot beat a
                // well-founded one. With a minimum of 30, 3.0 from 12 legs and 1.4 from 45 legs
                // show 1.4.
                auto& slot = e.row->legs >= plan.min_legs ? best : best_few;
                // When more settings vary than the map has axes, several entries meet in one cell
                // and the highest objective stays.
                if (!slot || v > *slot) slot = v;
            }
            map.cells.back().push_back(best ? Cell{best, true} : Cell{best_few, false});
            // Only cells that will be coloured widen the scale; a grey one could otherwise wash
            // out the colours of all maps.
            if (best) scale.include(*best);
        }
    }
    return map;
}

// Call it only after heat_cells has run for every map of the page: the colours divide by the
// scale's extent, and a later, larger extent would make tables drawn earlier disagree with the
// legend.
std::string heat_table(const Plan& plan, const HeatMap& map, const Scale& scale) {
    const Axis& a = *map.a;
    const Axis* b = map.b;
    std::string h = "<table class=\"heat\"><tr><th class=\"l\">" + escape_html(a.name) +
                    (b ? " \\ " + escape_html(b->name) : "") + "</th>";
    if (b) {
        for (const auto& vb : b->values) h += "<th>" + escape_html(value_text(vb)) + "</th>";
    } else {
        h += "<th>" + escape_html(plan.objective) + "</th>";
    }
    h += "</tr>\n";
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        h += "<tr><th class=\"l\">" + escape_html(value_text(a.values[i])) + "</th>";
        for (const Cell& c : map.cells[i]) {
            if (!c.value) h += "<td class=\"muted\">—</td>";
            else if (!c.enough) h += "<td class=\"few\">" + number(*c.value) + "</td>";
            else h += "<td style=\"background:" + heat_colour(scale.share(*c.value)) + "\">" + number(*c.value) + "</td>";
        }
        h += "</tr>\n";
    }
    return h + "</table>\n";
}

std::string heat_legend(const Plan& plan, const Scale& scale) {
    std::string h = "<div id=\"heat-legend\" class=\"legend\"><span class=\"muted\">Thang màu chung của mọi bản đồ (" +
                    escape_html(plan.objective) + "):</span>";
    // Without a coloured cell there is no extent to show: break-even alone.
    const auto shown = scale.extent > 0 ? std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0} : std::vector<double>{0.0};
    for (const double t : shown) {
        // The labels come from value_at(), so they fit the colours by construction: with an extent
        // of log 4 the five swatches read 0.25, 0.5, 1, 2 and 4. The end swatches carry ≤ and ≥
        // because share() holds values beyond the extent at the full colour.
        const double v = t == 0 ? scale.neutral : scale.value_at(t);
        h += "<span class=\"swatch\" style=\"background:" + heat_colour(t) + "\">" + (t == -1.0 ? "≤ " : t == 1.0 ? "≥ " : "") +
             number(v) + (t == 0 ? " hoà vốn" : "") + "</span>";
    }
    return h + "<span class=\"swatch few\">dưới " + std::to_string(plan.min_legs) + " lệnh</span></div>\n<p class=\"muted\">Đỏ: lỗ, xanh: lãi, càng đậm càng xa "
               "hoà vốn; ô xám nhạt: không lượt nào có đủ " + std::to_string(plan.min_legs) +
               " lệnh (giá trị tốt nhất trong số còn lại); —: chưa có lượt nào.</p>\n";
}

// The axis names come from the space, but their values from the planned runs, finished or not. A
// value that no run uses gets no row, and one whose runs are still to come keeps its place with a
// dash.
std::vector<Axis> varied_axes(const Plan& plan) {
    std::vector<Axis> axes;
    for (const auto& [key, values] : plan.space.items()) {
        // The space may hold keys that are not settings; they make no axis.
        if (!is_setting(key)) continue;
        Axis axis{key, {}};
        std::set<std::string> seen;
        for (const auto& r : plan.runs) {
            for (const auto& [name, value] : r.settings) {
                // Values are told apart by their JSON text, so one shared by many runs is listed
                // once.
                if (name == key && seen.insert(core::json_inline(value)).second) axis.values.push_back(value);
            }
        }
        // Numbers are ordered by size, because as text 10 would come before 5; anything else is
        // ordered by its JSON text.
        std::sort(axis.values.begin(), axis.values.end(), [](const core::Json& x, const core::Json& y) {
            if (x.is_number() && y.is_number()) return x.get<double>() < y.get<double>();
            return core::json_inline(x) < core::json_inline(y);
        });
        axes.push_back(std::move(axis));
    }
    return axes;
}

// The heat maps of each two varied settings (the first ten pairs), or of the one.
std::vector<HeatMap> heat_maps(const Plan& plan, const std::vector<Axis>& axes, const std::vector<Entry>& entries,
                               Scale& scale) {
    std::vector<HeatMap> maps;
    // One axis has no partner, so it gets a map with a single column. Without axes neither this
    // nor the loop adds a map.
    if (axes.size() == 1) maps.push_back(heat_cells(plan, entries, axes[0], nullptr, scale));
    // Each pair is taken once, with j above i: three axes give (0,1), (0,2) and (1,2). Five axes
    // give exactly ten maps; six would give fifteen, so the last five pairs are left out.
    for (std::size_t i = 0; i < axes.size() && maps.size() < 10; ++i) {
        for (std::size_t j = i + 1; j < axes.size() && maps.size() < 10; ++j) {
            maps.push_back(heat_cells(plan, entries, axes[i], &axes[j], scale));
        }
    }
    return maps;
}

// ---- Rankings ---------------------------------------------------------------------------------

// A ranked line: what the first column names (the run, or the test runs laid end to end) and its row.
struct Ranked {
    std::string runs;
    // Its `run` must be set, since the ranking table and the heat maps read the settings through
    // it; report_html sets it by hand on a row joined from several runs.
    Row row;
    std::string curve;  // the name of its balance curve
};

// The result holds indices into `ranked`, best first; the list itself is not reordered, so the
// curves and the table can both follow the same order.
std::vector<std::size_t> rank_of(const std::vector<Ranked>& ranked, const Plan& plan) {
    std::vector<Row> rows;
    for (const auto& r : ranked) rows.push_back(r.row);
    return rank(rows, plan.objective, plan.min_legs);
}

// `id` and `runs_head` go into the page unescaped, so they must be plain text chosen by the code.
std::string ranking_table(const std::string& id, const std::string& runs_head, const Plan& plan,
                          const std::vector<Ranked>& ranked, const std::vector<std::size_t>& order) {
    std::string h = "<table id=\"" + id + "\"><tr><th>Hạng</th><th class=\"l\">" + runs_head +
                    "</th><th class=\"l\">Cài đặt</th>" + kResultHeads + "</tr>\n";
    // The table stops at 500 lines to keep the page small enough to use; with 620 lines the note
    // below it speaks of 120 more.
    for (std::size_t k = 0; k < order.size() && k < 500; ++k) {
        const Row& r = ranked[order[k]].row;
        // Lines under the minimum number of legs are kept but greyed.
        const bool few = r.legs < plan.min_legs;
        h += std::string("<tr") + (few ? " class=\"muted\"" : "") + ">" + td(std::to_string(k + 1)) +
             td_left(escape_html(ranked[order[k]].runs)) + td_left(escape_html(settings_text(r.run->settings))) +
             result_cells(r, plan.objective) + "</tr>\n";
    }
    h += "</table>\n";
    if (order.size() > 500) h += "<p class=\"muted\">… và " + std::to_string(order.size() - 500) + " dòng nữa trong results.csv</p>\n";
    return h;
}

std::string curves(const CurvePainter& paint, const std::string& title, const std::vector<Ranked>& ranked,
                   const std::vector<std::size_t>& order) {
    // Without a painter, or with nothing ranked, the heading is left out as well as the image.
    if (!paint || order.empty()) return "";
    std::vector<NamedCurve> named;
    // Follows the ranking's order, so the curves are those of the table's first ten lines.
    for (std::size_t k = 0; k < order.size() && k < 10; ++k) {
        const Ranked& r = ranked[order[k]];
        named.push_back({r.curve, r.row.balance});
    }
    return "<h2>" + escape_html(title) + "</h2>\n" + image(title, paint(title, named));
}

// ---- Walk-forward -----------------------------------------------------------------------------

struct Part {
    // The word used in a run's `part` and in the page's data-part attributes; `meaning` is what
    // the reader sees.
    const char* name;
    const char* meaning;
};
// walk_forward_section compares `name` by address to choose a day total. That works because every
// Part it handles is a copy of one of these three and keeps its pointer; a Part built elsewhere
// with the same text need not match.
constexpr Part kTrain{"train", "Trong mẫu"}, kTest{"test", "Ngoài mẫu"}, kDefault{"default", "Mặc định"};

// The plan must have walk-forward set, as it is read without a test. One pass over the windows
// writes their table and gathers rows and days by part; the later tables are made from these
// pooled lists.
std::string walk_forward_section(const Plan& plan, const std::vector<Window>& windows, const CurvePainter& paint) {
    const auto& wf = *plan.walk_forward;
    std::string h = "<h2>Walk-forward: " + std::to_string(wf.train_days) + " ngày chọn, " + std::to_string(wf.test_days) +
                    " ngày kiểm tra, " + std::to_string(windows.size()) + " cửa sổ</h2>\n";
    h += "<p class=\"muted\">Mỗi cửa sổ: <b>Trong mẫu</b> là lượt tốt nhất trên " + std::to_string(wf.train_days) +
         " ngày chọn của nó (điều mà việc chọn đã thấy); <b>Ngoài mẫu</b> là cùng cài đặt đó trên " +
         std::to_string(wf.test_days) + " ngày kiểm tra ngay sau (chưa dùng để chọn); <b>Mặc định</b> là cài đặt mặc "
         "định trên cùng những ngày kiểm tra. Số ngày là ngày lịch; mỗi cửa sổ so trong mẫu với tuần kiểm tra của chính nó "
         "theo ngày và theo lệnh.</p>\n";
    h += "<table id=\"windows\"><tr><th>Cửa sổ</th><th class=\"l\">Phần</th><th class=\"l\">Ngày</th><th>Số ngày</th>"
         "<th class=\"l\">Cài đặt</th>" + std::string(kRateHeads) + "<th>Pip</th></tr>\n";
    // A pointer is null while that part of a window has no result, and stitch() receives the lists
    // with those nulls in them.
    std::vector<const Row*> in_sample, out_sample, defaults;
    double in_days = 0, out_days = 0, default_days = 0;
    int beaten = 0, compared = 0;
    for (const auto& w : windows) {
        in_sample.push_back(w.best_train);
        out_sample.push_back(w.chosen_test);
        defaults.push_back(w.default_test);
        // Only windows with both results are compared, and equal pips do not count as beaten. Net
        // pips of 40 against 25, 10 against 10 and -5 against -20 give 2 of 3.
        if (w.chosen_test && w.default_test) ++compared, beaten += w.chosen_test->net_pips > w.default_test->net_pips;
        for (const auto& [part, row, from, to] :
             {std::tuple{kTrain, w.best_train, w.train_from, w.train_to}, std::tuple{kTest, w.chosen_test, w.test_from, w.test_to},
              std::tuple{kDefault, w.default_test, w.test_from, w.test_to}}) {
            h += "<tr data-window=\"" + std::to_string(w.window) + "\" data-part=\"" + part.name + "\"" +
                 (row && row->legs < plan.min_legs ? " class=\"muted\"" : "") + ">" + td(std::to_string(w.window)) +
                 td_left(part.meaning) + td_left("<span class=\"nowrap\">" + escape_html(span_text(from, to)) + "</span>");
            // Without a result there is no run to read days or settings from, so the line ends
            // early and adds nothing to the day totals.
            if (!row) {
                h += td("—") + td_left("chưa xong") + "</tr>\n";
                continue;
            }
            // Taken from the run's own period and added only for finished parts, so the pooled
            // days belong to the same runs as the pooled legs.
            const double days = days_of(*row->run);
            (part.name == kTrain.name ? in_days : part.name == kTest.name ? out_days : default_days) += days;
            h += td(days_text(days)) + td_left(escape_html(settings_text(row->run->settings))) + rate_cells(*row, days) +
                 td(escape_html(core::format_signed1(row->net_pips))) + "</tr>\n";
        }
    }
    h += "</table>\n";

    // All windows: the legs and days of each part pooled, so that the rates compare.
    const Row in = stitch(in_sample), out = stitch(out_sample), def = stitch(defaults);
    h += "<h2>Tất cả cửa sổ: trong mẫu và ngoài mẫu theo ngày và theo lệnh</h2>\n"
         "<p class=\"muted\">Ngày chọn của các cửa sổ chồng lấn nhau, nên chỉ so các con số theo ngày và theo lệnh: mỗi "
         "dòng gộp các lệnh và các ngày của phần đó trong mọi cửa sổ. Trong mẫu cao hơn hẳn ngoài mẫu nghĩa là cài đặt "
         "đã khớp với nhiễu.</p>\n<table id=\"compare\"><tr><th class=\"l\">Phần</th><th class=\"l\">Ngày</th>" +
         std::string(kRateHeads) + "</tr>\n";
    // Three windows of 5 test days, all finished, read "3 × 5 = 15"; the total is the sum gathered
    // above, not the product.
    const auto pooled_days = [&](double total, int per) {
        return std::to_string(windows.size()) + " × " + std::to_string(per) + " = " + days_text(total);
    };
    // Train periods overlap, so a calendar day may count several times: three windows of 20 train
    // days stepping by 5 pool 60 days though they span only 30. Its legs are pooled as often,
    // which is why only the rates may be compared.
    h += "<tr data-part=\"train\"><th class=\"l\">Trong mẫu: ngày chọn của mỗi cửa sổ (chồng lấn)</th>" +
         td_left(pooled_days(in_days, wf.train_days)) + rate_cells(in, in_days) + "</tr>\n";
    h += "<tr data-part=\"test\"><th class=\"l\">Ngoài mẫu: các tuần kiểm tra nối liền</th>" +
         td_left(pooled_days(out_days, wf.test_days)) + rate_cells(out, out_days) + "</tr>\n";
    h += "<tr data-part=\"default\"><th class=\"l\">Mặc định: cùng các ngày kiểm tra</th>" +
         td_left(pooled_days(default_days, wf.test_days)) + rate_cells(def, default_days) + "</tr>\n</table>\n";

    // Here both lines cover the same test days, so totals such as profit and drawdown can be set
    // side by side, which the table above cannot do.
    h += "<h2>Ngoài mẫu và mặc định trên cùng " + days_text(out_days) + " ngày kiểm tra</h2>\n<p class=\"muted\">Ngoài mẫu hơn mặc "
         "định (pip) ở " + std::to_string(beaten) + "/" + std::to_string(compared) + " cửa sổ.</p>\n<table id=\"stitched\"><tr><th "
         "class=\"l\"></th>" + std::string(kResultHeads) + "</tr>\n";
    h += "<tr data-part=\"test\"><th class=\"l\">Ngoài mẫu, nối liền</th>" + result_cells(out, plan.objective) + "</tr>\n";
    h += "<tr data-part=\"default\"><th class=\"l\">Cài đặt mặc định, cùng các ngày</th>" + result_cells(def, plan.objective) +
         "</tr>\n</table>\n";
    if (paint) {
        const std::string title = "Số dư trên các ngày kiểm tra: ngoài mẫu và mặc định (USD)";
        h += image(title, paint(title, {{"ngoài mẫu", out.balance}, {"mặc định", def.balance}}));
    }

    // How often each value of each varied setting was chosen.
    h += "<h2>Cài đặt được chọn qua các cửa sổ</h2>\n<table id=\"choices\"><tr><th class=\"l\">Cài đặt</th><th "
         "class=\"l\">Giá trị</th><th>Số lần chọn</th><th class=\"l\">Cửa sổ</th></tr>\n";
    // The denominator counts only windows whose choice is known, not all windows of the plan.
    int chosen_windows = 0;
    for (const auto& w : windows) chosen_windows += w.best_train != nullptr;
    // The axes list every planned value, so one that was never chosen still gets a line, with a
    // count of 0 and a dash.
    for (const Axis& axis : varied_axes(plan)) {
        for (const auto& value : axis.values) {
            std::string which;
            int count = 0;
            for (const auto& w : windows) {
                if (!w.best_train) continue;
                const core::Json* v = setting_value(w.best_train->run->settings, axis.name);
                if (!v || *v != value) continue;
                ++count;
                which += (which.empty() ? "" : ", ") + std::to_string(w.window);
            }
            h += "<tr>" + td_left(escape_html(axis.name)) + td_left(escape_html(value_text(value))) +
                 td(std::to_string(count) + "/" + std::to_string(chosen_windows)) + td_left(which.empty() ? "—" : which) + "</tr>\n";
        }
    }
    return h + "</table>\n";
}

// Empty text gives no paragraph at all, so callers can add a view's note without testing it.
std::string note(const std::string& text) { return text.empty() ? "" : "<p class=\"muted\">" + escape_html(text) + "</p>\n"; }

// Opens the html and body elements, which report_html closes at its end. The class names in the
// styles are the ones the tables and legend above use.
std::string head() {
    return "<!DOCTYPE html>\n<html lang=\"vi\"><head><meta charset=\"utf-8\"><title>Solvane — tối ưu hoá</title>\n<style>\n"
           "body{background:#050505;color:#f5efdf;font-family:'DejaVu Sans',Arial,sans-serif;margin:24px;}\n"
           "h1{color:#F5D76E;font-size:22px;margin:0 0 4px}h2{color:#D4AF37;font-size:16px;margin:22px 0 8px}\n"
           "h3{color:#D4AF37;font-size:14px;margin:14px 0 6px;font-weight:600}\n"
           "table{border-collapse:collapse;font-size:13px}td,th{padding:4px 10px;border-bottom:1px solid "
           "rgba(212,175,55,0.18);text-align:right}th{color:#D4AF37;font-weight:600}td.l,th.l{text-align:left}\n"
           ".muted{color:#8a8275}.nowrap{white-space:nowrap}.warn{color:#ff8a7a;font-weight:600}\n"
           ".heat td{color:#050505;font-weight:600;min-width:56px;text-align:center}\n"
           ".heat td.few,.swatch.few{background:#3a3630;color:#b8ae9c;font-weight:400}\n"
           ".legend{margin:6px 0}.swatch{display:inline-block;color:#050505;font-size:12px;padding:3px 10px;margin-left:4px;"
           "border-radius:3px}\n"
           "code{background:#0D0D0D;border:1px solid rgba(212,175,55,0.38);border-radius:6px;padding:8px;display:block;"
           "white-space:pre-wrap;word-break:break-all}\n"
           "img{max-width:100%;border:1px solid rgba(212,175,55,0.18);border-radius:6px}\n"
           "</style></head><body>\n<h1>Solvane — tối ưu hoá</h1>\n";
}

}  // namespace


// `rows` holds only the finished runs, so the page can be made at any point of the sweep. When
// `best` is given it must hold "id", "settings" and "command", which are read without a test.
std::string report_html(const Plan& plan, const std::vector<Row>& rows, const std::optional<core::Json>& best,
                        const CurvePainter& paint) {
    const std::vector<Window> windows = walk_forward(plan, rows);
    // The period the runs cover.
    std::string from = plan.base.from.value_or("đầu lịch sử"), to = plan.base.to.value_or("cuối lịch sử");
    // The windows may stop short of the plan's period, because a last stretch too short for a full
    // test part makes no window; the heading then shows only the days that were used.
    if (!windows.empty()) from = windows.front().train_from, to = windows.back().test_to;

    std::string h = head();
    h += "<p class=\"muted\">" + escape_html(sim::files_text(backtest::file_names(plan.base.m1))) + " · " + escape_html(span_text(from, to)) + " · mục tiêu " + escape_html(plan.objective) + " · tối thiểu " +
         std::to_string(plan.min_legs) + " lệnh · " + std::to_string(rows.size()) + "/" + std::to_string(plan.runs.size()) +
         " lượt chạy xong</p>\n<p class=\"muted\" id=\"win-rate-note\">Tỷ lệ thắng ở mọi bảng: thắng / (thắng + thua); "
         "lệnh hoà vốn không tính vào cả hai.</p>\n";

    if (best) {
        const std::string id = (*best)["id"].get<std::string>();
        std::string whence;
        // Finds the window that chose this run by its id. Without windows `whence` stays empty,
        // which also shortens the warning below.
        for (const auto& w : windows) {
            if (w.best_train && w.best_train->run->id == id)
                whence = " (cửa sổ " + std::to_string(w.window) + ", ngày chọn " + span_text(w.train_from, w.train_to) + ")";
        }
        h += "<h2>Cài đặt tốt nhất</h2>\n<p>Lượt " + escape_html(id) + escape_html(whence) + ": " +
             escape_html(core::json_inline((*best)["settings"])) + "</p>\n";
        // The warning appears only when the key is there and false; "result" is read only in that
        // case.
        if (best->contains("reaches_min_legs") && !(*best)["reaches_min_legs"].get<bool>()) {
            h += "<p class=\"warn\" id=\"min-legs-warning\">Không lượt nào" +
                 std::string(whence.empty() ? "" : " trong các ngày chọn của cửa sổ này") + " đạt tối thiểu " +
                 std::to_string(plan.min_legs) + " lệnh: lượt đứng đầu chỉ có " +
                 std::to_string((*best)["result"]["legs"].get<long long>()) + " lệnh, quá ít để tin.</p>\n";
        }
        h += "<code>" + escape_html((*best)["command"].get<std::string>()) + "</code>\n";
    } else {
        h += "<p class=\"muted\">Chưa có lượt chạy nào xong.</p>\n";
    }

    // What the heat maps, curves and rankings show: without walk-forward every run over the whole
    // period; with it, each setting over all test days laid end to end (hindsight: what keeping it
    // would have made), and the train runs of the latest window (where best.json's choice comes from).
    struct View {
        // `id` becomes part of the element ids "maps-…" and "ranking-…", so each view needs a
        // different one.
        std::string title, note, id, runs_head;
        std::vector<Ranked> ranked;
    };
    std::vector<View> views;
    if (plan.walk_forward) {
        h += walk_forward_section(plan, windows, paint);
        const std::string test_from = windows.empty() ? from : windows.front().test_from;
        View whole{"Cả các ngày kiểm tra, " + span_text(test_from, to),
                   "Mỗi cài đặt giữ nguyên qua mọi cửa sổ, các tuần kiểm tra của nó nối liền: nhìn lại sau khi biết kết quả, "
                   "không phải điều walk-forward đã chọn.",
                   "test", "Lượt kiểm tra", {}};
        // A list searched by equality, so Combination needs no ordering or hash, and the settings
        // stay in the order in which they first appear in `rows`.
        std::vector<std::pair<const Combination*, std::vector<const Row*>>> by_settings;
        for (const auto& r : rows) {
            if (r.run->part != "test") continue;
            auto it = std::find_if(by_settings.begin(), by_settings.end(), [&](const auto& s) { return *s.first == r.run->settings; });
            // insert() may move the list's storage, so `it` is taken anew from its result before
            // it is used.
            if (it == by_settings.end()) it = by_settings.insert(by_settings.end(), {&r.run->settings, {}});
            it->second.push_back(&r);
        }
        for (const auto& [settings, parts] : by_settings) {
            Row joined = stitch(parts);
            // The joined row borrows its first run for the settings, which all parts share. That
            // run's id and period cover one window only, so the ids of all parts are listed
            // separately. A group always has at least one row, so front() exists.
            joined.run = parts.front()->run;
            std::string ids;
            for (const Row* p : parts) ids += (ids.empty() ? "" : " ") + p->run->id;
            whole.ranked.push_back({ids, std::move(joined), settings_text(*settings)});
        }
        views.push_back(std::move(whole));
        // Ends on the latest window that has a choice; later ones without a finished train run are
        // passed over, and with none at all the train view is left out.
        const Window* last = nullptr;
        for (const auto& w : windows) {
            if (w.best_train) last = &w;
        }
        if (last) {
            View train{"Cửa sổ " + std::to_string(last->window) + " (cuối), ngày chọn " + span_text(last->train_from, last->train_to),
                       "Các lượt trên những ngày chọn của cửa sổ cuối: best.json được chọn từ đây.", "train", "Lượt", {}};
            for (const auto& r : rows) {
                if (r.run->window == last->window && r.run->part == "train") train.ranked.push_back({r.run->id, r, r.run->id});
            }
            views.push_back(std::move(train));
        }
    } else {
        View all{"Tất cả lượt chạy, " + span_text(from, to), "", "all", "Lượt", {}};
        for (const auto& r : rows) all.ranked.push_back({r.run->id, r, r.run->id});
        views.push_back(std::move(all));
    }

    // Heat maps on one colour scale.
    const auto axes = varied_axes(plan);
    // One Scale goes by reference through every view's maps. This loop only fills cells; drawing
    // waits until the extent is final.
    Scale scale(plan.objective);
    std::vector<std::vector<HeatMap>> maps;
    for (const View& v : views) {
        std::vector<Entry> entries;
        // The entries point into `views`, which must not change while the maps are made. They may
        // go at the end of each pass, since a finished map keeps only values and pointers to
        // `axes`.
        for (const auto& r : v.ranked) entries.push_back({&r.row.run->settings, &r.row});
        maps.push_back(heat_maps(plan, axes, entries, scale));
    }
    h += "<h2>Bản đồ nhiệt: " + escape_html(plan.objective) + " tốt nhất của mỗi cặp giá trị</h2>\n" + heat_legend(plan, scale);
    // maps[i] was made from views[i], so the two lists must keep the same order and length.
    for (std::size_t i = 0; i < views.size(); ++i) {
        h += "<div class=\"maps\" id=\"maps-" + views[i].id + "\">\n<h3>" + escape_html(views[i].title) + "</h3>\n" + note(views[i].note);
        for (const HeatMap& m : maps[i]) h += heat_table(plan, m, scale) + "<br>\n";
        h += "</div>\n";
    }

    for (const View& v : views) {
        // Ranked once for each view, so the chart and the table below it agree on which lines come
        // first.
        const auto order = rank_of(v.ranked, plan);
        h += curves(paint, "Số dư của 10 dòng đầu bảng xếp hạng (USD) — " + v.title, v.ranked, order);
        h += "<h2>Xếp hạng — " + escape_html(v.title) + "</h2>\n" + note(v.note) + ranking_table("ranking-" + v.id, v.runs_head, plan, v.ranked, order);
    }
    h += "</body></html>\n";
    return h;
}

}  // namespace solvane::optimize
