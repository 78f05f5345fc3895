// The history tab (closed legs newest first, ticks and deletions) and the statistics tab (overall
// line, period tables, cumulative-pips chart), on history files written by the test.
#include <gtest/gtest.h>

#include <QDialog>

#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QChart>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_fixtures.h"
#include "app/history_model.h"
#include "app/main_window.h"
#include "app/pips_chart.h"
#include "app/theme.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/print.h"
#include "records/trade_history.h"
#include "support/environment.h"
#include "support/fake_terminal.h"
#include "terminal/mt5.h"

namespace solvane::desktop_app_scalp {
namespace {

using scan::ScanResult;
using trade_history::TradeLegRecord;

// One leg told apart by its id; the other fields are a plausible TP1 leg.
TradeLegRecord leg(const std::string& id, const std::string& closed_at, const std::string& result, double pips) {
    // An empty closed_at stands for a leg without a close time.
    TradeLegRecord r;
    r.id = id;
    r.symbol = "XAUUSD";
    r.direction = "BUY";
    r.entry_price = 2650.0;
    r.sl = 2645.5;
    r.tp1 = 2663.5;
    r.opened_at = "2026-12-14T08:30:00";
    r.closed_at = closed_at;
    r.quality_tier = "A";
    r.hit_tp1 = true;
    r.leg = "tp1";
    // Every result other than WIN gets SL_HIT, including BREAKEVEN and the unknown CLOSED.
    r.close_reason = result == "WIN" ? "TP1_HIT" : "SL_HIT";
    r.result = result;
    r.pips = pips;
    // Half of pips, so a total taken from the wrong field would show: legs of 12.5, -20.0, 0.0 and
    // 26.2 give 18.7 by pips but 9.35 by weighted pips.
    r.weighted_pips = pips / 2;
    r.source = "real";
    return r;
}

// Replaces the whole history file with one JSON object per line. An open window does not notice
// this by itself, so a test writes before opening the window or triggers a refresh afterwards.
void write_history(const std::vector<TradeLegRecord>& records) {
    std::string content;
    for (const auto& r : records) content += core::json_inline(trade_history::to_json(r)) + "\n";
    core::write_file_atomic(trade_history::HISTORY_FILE, content);
}

// Loads the ids afresh from disk in file order, so a deletion is checked against the file and not
// against what the table shows.
std::vector<std::string> ids_in_file() {
    std::vector<std::string> out;
    for (const auto& r : trade_history::load_history()) out.push_back(r.id);
    return out;
}

// One call of ask_user, kept so that a test can check the wording and the icon as well as the
// number of questions.
struct Question {
    QMessageBox::Icon icon;
    QString title, text;
};

// A window on a connected scripted terminal in simulated time; its questions are recorded and
// answered with `answer`.
class HistoryTabs : public ::testing::Test {
protected:
    HistoryTabs() { terminal->symbols["XAUUSD"] = testing::FakeTerminal::gold("XAUUSD"); }
    ~HistoryTabs() override {
        if (window) {
            // A scan cycle may be waiting at the gate. The stop is requested first so that no
            // further cycle follows, then the gate is opened and the thread awaited, and only then
            // does the window go. The cycle uses this fixture, so it must not outlive it.
            if (ScanWorker* worker = window->worker()) {
                worker->request_stop();
                gate.open(1000);
                worker->wait();
            }
            window.reset();
        }
        // Put back last, once no window or scan thread is using the scripted terminal.
        mt5::set_terminal(previous_terminal);
    }

    MainWindow& open_window(ScanWorker::Cycle cycle = {}) {
        window = std::make_unique<MainWindow>(std::move(cycle));
        window->exec_dialog = [](QDialog&) { return int(QDialog::Rejected); };
        // The answer is read when a question is asked, so a test can refuse first and agree later
        // on the same window.
        window->ask_user = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            questions.push_back(Question{icon, title, text});
            return answer;
        };
        return *window;
    }

    const HistoryModel& model() const { return *window->history_model; }
    int rows() const { return window->history_table->model()->rowCount(); }
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const {
        return window->history_table->model()->index(row, column).data(role);
    }
    // The position of the row's record in the history file, kept under the tick cell's user role.
    // It differs from the row number because the rows are sorted by close time, and deletions go
    // by this position.
    int position(int row) const { return cell(row, HistoryModel::TICK, Qt::UserRole).toInt(); }
    std::vector<int> positions() const {
        std::vector<int> out;
        for (int row = 0; row < rows(); ++row) out.push_back(position(row));
        return out;
    }
    bool ticked(int row) const { return cell(row, HistoryModel::TICK, Qt::CheckStateRole).toInt() == Qt::Checked; }
    void tick(int row) {
        QAbstractItemModel* m = window->history_table->model();
        // Goes through the model's setData, the route a click on the check box takes as well. A
        // failed assertion here ends only this helper, not the test that called it.
        ASSERT_TRUE(m->setData(m->index(row, HistoryModel::TICK), Qt::Checked, Qt::CheckStateRole));
    }
    // Clicks the row's "Xóa" button as the user does.
    void click_delete(int row) {
        QTableView* table = window->history_table;
        // The rectangle comes from the table's layout, so the tests that click show the window
        // first.
        const QRect rect = table->visualRect(table->model()->index(row, HistoryModel::DELETE_BUTTON));
        ASSERT_TRUE(rect.isValid());
        // An item view receives its mouse events on the viewport, and visualRect is given in the
        // viewport's coordinates.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QStringList period_row(const QString& period, int row) const {
        // The keys are "day", "week" and "month"; at() throws on any other instead of adding an
        // empty table.
        const QTableWidget* table = window->stats_tables.at(period);
        QStringList out;
        for (int column = 0; column < table->columnCount(); ++column) out << table->item(row, column)->text();
        return out;
    }
    // The log lines without their time stamps.
    QStringList log_lines() const {
        QStringList out;
        // Keeps everything after the first "] ", so brackets later in a message survive.
        for (const QString& line : window->log_view->toPlainText().split('\n', Qt::SkipEmptyParts))
            out << line.section(QStringLiteral("] "), 1);
        return out;
    }
    // Runs the event loop while it waits, for up to 5 seconds. Without that, results sent over
    // from the scan thread would never reach the window.
    bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    // Shows the window on the statistics tab: the chart draws while on screen.
    void show_statistics() {
        window->show();
        // The tab is found by asking which page holds the chart, so the order of the tabs is free
        // to change.
        for (int i = 0; i < window->tabs->count(); ++i)
            if (window->tabs->widget(i)->isAncestorOf(window->pips_chart)) window->tabs->setCurrentIndex(i);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(window->pips_chart->isVisible());
    }

    testing::TempWorkdir workdir;
    std::shared_ptr<testing::HookedClock> clock = std::make_shared<testing::HookedClock>(testing::at(10, 3, 17));
    core::ScopedClock scoped_clock{clock};
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    core::ScopedPrintSink scoped_output{output};
    std::shared_ptr<testing::FakeTerminal> terminal = std::make_shared<testing::FakeTerminal>();
    // Installs the scripted terminal and keeps the one it replaces for the destructor. terminal
    // has to be declared above this line, since members are initialized in order of declaration.
    std::shared_ptr<mt5::Terminal> previous_terminal = mt5::set_terminal(terminal);
    testing::CycleGate gate;
    std::vector<Question> questions;
    bool answer = true;
    // Declared last, so it would be the first member destroyed, while the clock, output and
    // terminal it works with still exist.
    std::unique_ptr<MainWindow> window;
};

// Five legs: file positions 0..4; newest first they stand e, c, a, d, b.
std::vector<TradeLegRecord> five_legs() {
    TradeLegRecord b = leg("b", "", "LOSS", -3.0);  // no close time: last
    // The missing quality and opening time let the same leg check how empty cells are shown.
    b.quality_tier.reset();
    b.opened_at.reset();
    return {
        leg("a", "2026-12-14T09:00:00", "WIN", 12.5),
        b,
        leg("c", "2026-12-15T10:00:00", "BREAKEVEN", 0.0),
        leg("d", "2026-12-14T09:00:00", "LOSS", -7.3),  // same close time as a, later in the file
        leg("e", "2026-12-15T11:00:00", "CLOSED", 4.0),   // an unknown result
    };
}

TEST_F(HistoryTabs, RowsStandNewestFirstAndKeepTheirFilePositions) {
    write_history(five_legs());
    MainWindow& w = open_window();

    EXPECT_EQ(w.history_count_label->text(), QStringLiteral("5 lệnh"));
    ASSERT_EQ(rows(), 5);
    // e closed at 11:00 and c at 10:00 on the 15th, a and d both at 09:00 on the 14th, and b has
    // no time. The tie keeps file order, a before d, which gives positions 4, 2, 0, 3, 1.
    EXPECT_EQ(positions(), (std::vector<int>{4, 2, 0, 3, 1}));
    for (int row = 0; row < rows(); ++row) EXPECT_FALSE(ticked(row)) << row;

    const QStringList headers{"", "Mở lúc", "Đóng lúc", "Hướng", "Entry", "Kết quả", "Pip", "Chất lượng", "Lý do đóng", ""};
    // The list of headers must grow along with COLUMN_COUNT, or this loop would read past its end.
    for (int column = 0; column < HistoryModel::COLUMN_COUNT; ++column)
        EXPECT_EQ(w.history_table->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);

    QStringList row_a;
    // Starts at 1 because the first column holds the tick box and has no text of its own.
    for (int column = 1; column < HistoryModel::COLUMN_COUNT; ++column) row_a << cell(2, column).toString();
    EXPECT_EQ(row_a, (QStringList{"14/12/2026 08:30:00", "14/12/2026 09:00:00", "BUY", "2650.0", "WIN", "+12.5", "A",
                                  "TP1_HIT", "Xóa"}));
    // No close time shows a dash; a missing text shows empty; no opening time shows a dash.
    EXPECT_EQ(cell(4, HistoryModel::CLOSED_AT).toString(), QStringLiteral("—"));
    EXPECT_EQ(cell(4, HistoryModel::OPENED_AT).toString(), QStringLiteral("—"));
    EXPECT_EQ(cell(4, HistoryModel::QUALITY).toString(), QString());
    // Zero carries a plus sign too; only a loss shows a minus.
    EXPECT_EQ(cell(1, HistoryModel::PIPS).toString(), QStringLiteral("+0.0"));
    EXPECT_EQ(cell(3, HistoryModel::PIPS).toString(), QStringLiteral("-7.3"));

    // Result colours: win green, loss red, anything else amber.
    const auto colour = [&](int row) { return cell(row, HistoryModel::RESULT, Qt::ForegroundRole).value<QBrush>().color(); };
    EXPECT_EQ(colour(2), QColor(ACCENT_GREEN));
    EXPECT_EQ(colour(3), QColor(ACCENT_RED));
    EXPECT_EQ(colour(1), QColor(ACCENT_AMBER));  // BREAKEVEN
    EXPECT_EQ(colour(0), QColor(ACCENT_AMBER));  // CLOSED

    EXPECT_EQ(w.history_table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(w.history_table->verticalHeader()->isVisible());
    EXPECT_EQ(w.history_table->horizontalHeader()->sectionSize(HistoryModel::DELETE_BUTTON), 60);
}

TEST_F(HistoryTabs, OverallLineAndPeriodTablesNewestFirst) {
    // The dates straddle a change of ISO week-year. 2025-12-29 is a Monday whose week holds
    // Thursday 2026-01-01, so it belongs to 2026-W01, while the Sunday before it still falls in
    // 2025-W52.
    write_history({
        leg("a", "2025-12-29T10:00:00", "WIN", 12.5),    // 2026-W01
        leg("b", "2025-12-28T23:59:00", "LOSS", -20.0),  // 2025-W52
        leg("c", "2025-12-29T23:10:00", "BREAKEVEN", 0.0),
        leg("d", "2026-01-02T08:00:00", "WIN", 26.2),
    });
    MainWindow& w = open_window();

    // The win rate leaves the break-even leg out: 2 / (2 + 1) = 66.7%. The pips are 12.5 - 20.0 +
    // 0.0 + 26.2 = 18.7.
    EXPECT_EQ(w.overall_label->text(),
              QStringLiteral("Tổng quan: 4 lệnh | Thắng 2 / Thua 1 / Hoà 1 (66.7%) | Tổng pip: +18.7"));
    const QTableWidget* day = w.stats_tables.at("day");
    ASSERT_EQ(day->rowCount(), 3);
    EXPECT_EQ(period_row("day", 0), (QStringList{"2026-01-02", "1", "1/0/0", "100.0%", "+26.2"}));
    // One win and one break-even give 100%, as the rate divides by wins and losses only.
    EXPECT_EQ(period_row("day", 1), (QStringList{"2025-12-29", "2", "1/0/1", "100.0%", "+12.5"}));
    EXPECT_EQ(period_row("day", 2), (QStringList{"2025-12-28", "1", "0/1/0", "0.0%", "-20.0"}));
    ASSERT_EQ(w.stats_tables.at("week")->rowCount(), 2);
    // Legs a, c and d share this week although two of them closed in December: 12.5 + 0.0 + 26.2 =
    // 38.7.
    EXPECT_EQ(period_row("week", 0), (QStringList{"2026-W01", "3", "2/0/1", "100.0%", "+38.7"}));
    EXPECT_EQ(period_row("week", 1), (QStringList{"2025-W52", "1", "0/1/0", "0.0%", "-20.0"}));
    ASSERT_EQ(w.stats_tables.at("month")->rowCount(), 2);
    EXPECT_EQ(period_row("month", 0), (QStringList{"2026-01", "1", "1/0/0", "100.0%", "+26.2"}));
    // Months go by the calendar date, so a, b and c fall together here: 12.5 - 20.0 + 0.0 = -7.5,
    // with one win against one loss.
    EXPECT_EQ(period_row("month", 1), (QStringList{"2025-12", "3", "1/1/1", "50.0%", "-7.5"}));
    const QStringList headers{"Kỳ", "Số lệnh", "Thắng/Thua/Hoà", "Tỷ lệ thắng", "Pip"};
    for (int column = 0; column < 5; ++column) EXPECT_EQ(day->horizontalHeaderItem(column)->text(), headers[column]);
}

TEST_F(HistoryTabs, ChartHasOnePointPerDatedLegAddingUpThePipsOldestFirst) {
    write_history(five_legs());
    MainWindow& w = open_window();
    const QLineSeries* curve = w.pips_chart->curve();
    EXPECT_EQ(curve->count(), 0);  // not drawn while hidden
    show_statistics();

    // b has no close time: left out. a and d closed together and stay in file order.
    const QStringList times{"2026-12-14T09:00:00", "2026-12-14T09:00:00", "2026-12-15T10:00:00", "2026-12-15T11:00:00"};
    // Each point is the running total: 12.5, then 12.5 - 7.3 = 5.2, unchanged by the break-even
    // leg, then 5.2 + 4.0 = 9.2.
    const std::vector<double> sums{12.5, 5.2, 5.2, 9.2};
    ASSERT_EQ(curve->count(), 4);
    for (int i = 0; i < curve->count(); ++i) {
        // The time axis shows the stored wall time as it stands.
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(curve->at(i).x())).toString(Qt::ISODate), times[i]);
        // Sums of binary fractions can differ from the written decimals in their last bits, so the
        // comparison allows for rounding.
        EXPECT_DOUBLE_EQ(curve->at(i).y(), sums[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(w.pips_chart->markers(PipsChart::WIN_MARKER)->points(), (QList<QPointF>{curve->at(0)}));
    EXPECT_EQ(w.pips_chart->markers(PipsChart::LOSS_MARKER)->points(), (QList<QPointF>{curve->at(1)}));
    // Both the break-even leg c and the unknown result of e take the third marker, just as they
    // share one colour in the table.
    EXPECT_EQ(w.pips_chart->markers(PipsChart::OTHER_MARKER)->points(), (QList<QPointF>{curve->at(2), curve->at(3)}));
    EXPECT_TRUE(w.pips_chart->time_axis()->isVisible());
    // The axis may leave a margin, but it has to take in the first and the last point.
    EXPECT_LE(w.pips_chart->time_axis()->min().toMSecsSinceEpoch(), curve->at(0).x());
    EXPECT_GE(w.pips_chart->time_axis()->max().toMSecsSinceEpoch(), curve->at(3).x());

    // After a deletion the chart follows the file.
    w.select_all_checkbox->setChecked(true);
    // Every row is ticked, including b, which has no point on the chart, and the default answer is
    // yes, so the file ends up empty.
    w._delete_selected_history();
    // Read through the pointer taken before the deletion: the series is emptied, not replaced by
    // another.
    EXPECT_EQ(curve->count(), 0);
    EXPECT_EQ(w.pips_chart->chart()->title(), QStringLiteral("Pip cộng dồn — chưa có lệnh nào đã đóng."));
    EXPECT_FALSE(w.pips_chart->time_axis()->isVisible());
}

// The machine's zone for one test.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        // Copied into a string before TZ is changed, because the pointer from getenv may not
        // survive the change.
        if (const char* tz = std::getenv("TZ")) previous_ = tz;
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ScopedZone() {
        if (previous_)
            qputenv("TZ", previous_->c_str());
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all. The destructor has to tell that from a TZ set to an empty
    // text, so it removes the variable in the one case and restores it in the other.
    std::optional<std::string> previous_;
};

TEST_F(HistoryTabs, ChartTimesReadAsStoredOnAMachineWithDaylightSaving) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the machine's zone from its settings, not from TZ";
#endif
    // Set before the window opens, so that both the chart's conversion and the conversion back in
    // this test use this zone.
    const ScopedZone zone("Europe/Berlin");  // summer time from 2026-03-29 02:00 to 2026-10-25 03:00
    // One time before the spring change, one half an hour before the skipped hour, one after it,
    // and one after the autumn change. Applying a single offset to all of them would move some by
    // an hour.
    const QStringList times{"2026-03-28T12:00:00", "2026-03-29T01:30:00", "2026-03-29T12:00:00", "2026-10-25T12:00:00"};
    std::vector<TradeLegRecord> legs;
    // The legs can share an id, since the chart depends only on close times, results and pips.
    for (const QString& time : times) legs.push_back(leg("x", time.toStdString(), "WIN", 1.0));
    write_history(legs);
    MainWindow& w = open_window();
    show_statistics();
    const QLineSeries* curve = w.pips_chart->curve();
    ASSERT_EQ(curve->count(), 4);
    for (int i = 0; i < curve->count(); ++i)
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(curve->at(i).x())).toString(Qt::ISODate), times[i]);
}

TEST_F(HistoryTabs, EmptyHistoryShowsEmptyTabsAndDeleteAllStillAsks) {
    MainWindow& w = open_window();
    EXPECT_EQ(w.history_count_label->text(), QStringLiteral("0 lệnh"));
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(w.overall_label->text(), QStringLiteral("Tổng quan: chưa có lệnh nào đã đóng."));
    for (const auto& [key, table] : w.stats_tables) EXPECT_EQ(table->rowCount(), 0) << key.toStdString();
    // Makes sure that the loop above really went over three tables and did not pass for want of
    // any.
    EXPECT_EQ(w.stats_tables.size(), 3u);
    show_statistics();
    EXPECT_EQ(w.pips_chart->curve()->count(), 0);
    EXPECT_EQ(w.pips_chart->chart()->title(), QStringLiteral("Pip cộng dồn — chưa có lệnh nào đã đóng."));

    w._delete_all_history();
    // The question comes even though there is nothing to delete, and the default answer lets the
    // deletion run and log a count of 0.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].icon, QMessageBox::Warning);
    EXPECT_EQ(questions[0].title, QStringLiteral("Xóa TẤT CẢ lịch sử"));
    EXPECT_EQ(questions[0].text, QStringLiteral("Thao tác này sẽ XÓA TOÀN BỘ lịch sử lệnh đã lưu, không thể hoàn tác.\n\n"
                                                "Bạn có chắc chắn muốn xóa tất cả không?"));
    EXPECT_EQ(log_lines().last(), QStringLiteral("Đã xóa TOÀN BỘ lịch sử (0 lệnh)."));
}

TEST_F(HistoryTabs, DeleteAllAnsweredNoKeepsEverythingYesEmptiesTheFile) {
    write_history(five_legs());
    MainWindow& w = open_window();
    w.select_all_checkbox->setChecked(true);

    answer = false;
    w._delete_all_history();
    EXPECT_EQ(ids_in_file().size(), 5u);
    // A refusal leaves the window as it was, including this box.
    EXPECT_TRUE(w.select_all_checkbox->isChecked());
    EXPECT_TRUE(ticked(0));  // no refresh

    answer = true;
    w._delete_all_history();
    EXPECT_EQ(ids_in_file().size(), 0u);
    EXPECT_EQ(log_lines().last(), QStringLiteral("Đã xóa TOÀN BỘ lịch sử (5 lệnh)."));
    // A completed deletion clears the box, whereas a plain refresh leaves it ticked.
    EXPECT_FALSE(w.select_all_checkbox->isChecked());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(w.history_count_label->text(), QStringLiteral("0 lệnh"));
    EXPECT_EQ(w.overall_label->text(), QStringLiteral("Tổng quan: chưa có lệnh nào đã đóng."));
}

TEST_F(HistoryTabs, DeletingTickedRowsRemovesExactlyThoseRecords) {
    write_history(five_legs());
    MainWindow& w = open_window();
    tick(0);  // e
    tick(3);  // d
    // The positions come in row order: row 0 holds position 4 and row 3 holds position 3.
    EXPECT_EQ(w._selected_history_indices(), (std::vector<int>{4, 3}));

    answer = false;
    w._delete_selected_history();
    EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(w._selected_history_indices(), (std::vector<int>{4, 3}));  // the ticks stay

    answer = true;
    w._delete_selected_history();
    // The refused attempt asked as well, so this is the second question.
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].icon, QMessageBox::Question);
    EXPECT_EQ(questions[1].title, QStringLiteral("Xóa các lệnh đã chọn"));
    EXPECT_EQ(questions[1].text, QStringLiteral("Xóa 2 lệnh đã chọn khỏi lịch sử? Thao tác này không thể hoàn tác."));
    EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(log_lines().last(), QStringLiteral("Đã xóa 2 lệnh khỏi lịch sử."));
    EXPECT_EQ(w.history_count_label->text(), QStringLiteral("3 lệnh"));
    // a, b and c now stand at positions 0, 1 and 2; newest first that is c, a, b.
    EXPECT_EQ(positions(), (std::vector<int>{2, 0, 1}));
    EXPECT_TRUE(w._selected_history_indices().empty());
}

TEST_F(HistoryTabs, DeleteSelectedWithNothingTickedAsksNothing) {
    write_history(five_legs());
    MainWindow& w = open_window();
    w._delete_selected_history();
    // The empty selection is caught before the question, so not even a yes could delete anything.
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(log_lines().last(), QStringLiteral("Chưa chọn lệnh nào để xóa."));
    EXPECT_EQ(ids_in_file().size(), 5u);
}

TEST_F(HistoryTabs, TheRowButtonDeletesThatRowsRecordAfterAYes) {
    write_history(five_legs());
    MainWindow& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    answer = false;
    click_delete(1);  // c
    // Stops the test here if the click missed the button, before questions[0] is read.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].icon, QMessageBox::Question);
    EXPECT_EQ(questions[0].title, QStringLiteral("Xóa lệnh khỏi lịch sử"));
    EXPECT_EQ(questions[0].text, QStringLiteral("Xóa lệnh này khỏi lịch sử? Thao tác này không thể hoàn tác."));
    EXPECT_EQ(ids_in_file().size(), 5u);

    answer = true;
    click_delete(1);
    EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(log_lines().last(), QStringLiteral("Đã xóa 1 lệnh khỏi lịch sử."));
    // Removing c from position 2 moves the later records down by one: e goes from 4 to 3 and d
    // from 3 to 2, while a and b stay. The table must be rebuilt after a deletion, or its old
    // positions would point at the wrong records.
    EXPECT_EQ(positions(), (std::vector<int>{3, 0, 2, 1}));

    // A click elsewhere in the row deletes nothing.
    const QRect closed = w.history_table->visualRect(w.history_table->model()->index(0, HistoryModel::CLOSED_AT));
    QTest::mouseClick(w.history_table->viewport(), Qt::LeftButton, {}, closed.center());
    // Still the two questions from the refused and the accepted click.
    EXPECT_EQ(questions.size(), 2u);
}

// Lines written by older files, other tools or by hand may lack keys: each is a row, counted, shown
// with its fallbacks (no close time last with a dash, no entry empty, no pips +0.0) and deletable.
TEST_F(HistoryTabs, LinesLackingKeysAreRowsThatShowFallbacksAndCanBeDeleted) {
    // Written as raw text and not through write_history, so that the test decides which keys each
    // line has.
    core::write_file_atomic(trade_history::HISTORY_FILE,
                            "{\"id\": \"p\", \"direction\": \"SELL\", \"closed_at\": \"2026-12-14T10:00:00\", \"result\": \"WIN\"}\n"
                            "{\"id\": \"q\", \"entry_price\": 2650.0, \"pips\": -3.5, \"result\": \"LOSS\"}\n"
                            "{\"id\": \"r\", \"closed_at\": \"2026-12-14T11:00:00\", \"pips\": 2.0}\n");
    MainWindow& w = open_window();
    EXPECT_EQ(w.history_count_label->text(), QStringLiteral("3 lệnh"));
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(positions(), (std::vector<int>{2, 0, 1}));  // the one without a close time last
    EXPECT_EQ(cell(2, HistoryModel::CLOSED_AT).toString(), QStringLiteral("—"));
    EXPECT_EQ(cell(1, HistoryModel::ENTRY).toString(), QString());
    EXPECT_EQ(cell(1, HistoryModel::PIPS).toString(), QStringLiteral("+0.0"));
    EXPECT_EQ(cell(0, HistoryModel::RESULT).toString(), QString());
    // The leg without a result is counted in the third group and so stays out of the rate, which
    // is 1 / (1 + 1). Missing pips add nothing: 0.0 - 3.5 + 2.0 = -1.5.
    EXPECT_EQ(w.overall_label->text(), QStringLiteral("Tổng quan: 3 lệnh | Thắng 1 / Thua 1 / Hoà 1 (50.0%) | Tổng pip: -1.5"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    answer = true;
    // Row 2 shows the record at file position 1, so this also checks that the button goes by
    // position and not by row.
    click_delete(2);  // q
    EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"p", "r"}));
}

TEST_F(HistoryTabs, AStalePositionLogsAndRebuildsTheTable) {
    write_history(five_legs());
    MainWindow& w = open_window();
    ASSERT_EQ(position(0), 4);
    const auto legs = five_legs();
    // The table still holds positions up to 4, but the file now has only positions 0 and 1.
    write_history({legs[0], legs[1]});  // shortened outside the window

    // Position 4 no longer exists, so nothing is removed, and the rebuild brings the table back in
    // line with the file.
    w._delete_history_row(position(0));
    EXPECT_EQ(log_lines().last(), QStringLiteral("Không xóa được lệnh — thử làm mới lại."));
    EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w.history_count_label->text(), QStringLiteral("2 lệnh"));
    EXPECT_EQ(positions(), (std::vector<int>{0, 1}));
}

TEST_F(HistoryTabs, SelectAllTicksEveryRowARefreshUnticksThemButKeepsTheBox) {
    write_history(five_legs());
    MainWindow& w = open_window();
    w.select_all_checkbox->setChecked(true);
    // In row order again, so the list equals the file positions as the table shows them.
    EXPECT_EQ(w._selected_history_indices(), (std::vector<int>{4, 2, 0, 3, 1}));
    w.select_all_checkbox->setChecked(false);
    EXPECT_TRUE(w._selected_history_indices().empty());

    w.select_all_checkbox->setChecked(true);
    // The rows are built anew and lose their ticks, while the box above them is not touched.
    w._refresh_history_and_stats();
    EXPECT_TRUE(w._selected_history_indices().empty());
    EXPECT_TRUE(w.select_all_checkbox->isChecked());
}

TEST_F(HistoryTabs, AScanCycleEndRebuildsTheTabsAndClearsTheTicks) {
    write_history({leg("a", "2026-12-14T09:00:00", "WIN", 12.5)});
    MainWindow& w = open_window([this] {
        // The cycle waits before it records its leg, so the test can tick a row while the file
        // still holds one record.
        gate.pass();
        trade_history::record_leg("XAUUSD", "SELL", 2660.0, 2665.0, 2650.0, "2026-12-15T09:55:00", core::Json::object(),
                                  "tp1", "TP1_HIT", "WIN", 10.0, 5.0);
        return ScanResult::of("no_setup");
    });
    QTest::mouseClick(w.start_stop_btn, Qt::LeftButton);
    // Once the cycle has been counted at the gate it is held there, so the tick below is certain
    // to come before the refresh at its end.
    ASSERT_TRUE(eventually([&] { return gate.entered() == 1; }));
    tick(0);

    gate.open();
    // The scan thread only delivers its result; the label changes when the window handles it, so
    // the test waits for the label and not for the cycle.
    ASSERT_TRUE(eventually([&] { return w.history_count_label->text() == QStringLiteral("2 lệnh"); }));
    // The new leg was appended at position 1 and closed later, so it stands above the old one.
    EXPECT_EQ(positions(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(w._selected_history_indices().empty());
    // The total takes the leg's 10.0 pips and not its weighted 5.0: 12.5 + 10.0 = 22.5.
    EXPECT_EQ(w.overall_label->text(), QStringLiteral("Tổng quan: 2 lệnh | Thắng 2 / Thua 0 / Hoà 0 (100.0%) | Tổng pip: +22.5"));
    show_statistics();
    EXPECT_EQ(w.pips_chart->curve()->count(), 2);
}

TEST_F(HistoryTabs, FileErrorsAreLoggedAndTheWindowCarriesOn) {
    std::filesystem::create_directory(trade_history::HISTORY_FILE);  // can be neither read nor rewritten
    MainWindow& w = open_window();
    ASSERT_EQ(log_lines().size(), 1);
    EXPECT_TRUE(log_lines()[0].startsWith(QStringLiteral("❌ Thao tác thất bại: "))) << log_lines()[0].toStdString();
    // A dash and not a count of 0, so a history that cannot be read is told apart from an empty
    // one.
    EXPECT_EQ(w.history_count_label->text(), QStringLiteral("—"));

    // The default answer is yes, so the deletion is really attempted and fails on the folder.
    w._delete_all_history();
    ASSERT_EQ(log_lines().size(), 3);  // the deletion's failure and the refresh's
    EXPECT_TRUE(log_lines()[1].startsWith(QStringLiteral("❌ Thao tác thất bại: "))) << log_lines()[1].toStdString();
}

}  // namespace
}  // namespace solvane::desktop_app_scalp
