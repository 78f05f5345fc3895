// The window with a long trade history (10,000 closed legs by default): opening it (load, table,
// statistics, chart, first paint of both tabs), one rebuild of the history and statistics tabs
// on an unchanged file (alone, and with the repaint that follows), and one tick of the
// three-second refresh timer.
//
// Run on the offscreen platform unless QT_QPA_PLATFORM says otherwise; the history is written into
// a temporary working folder, which is removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTabWidget>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/theme.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/print.h"
#include "records/trade_history.h"
#include "support/fake_terminal.h"
#include "terminal/mt5.h"

namespace {

using namespace solvane;
using desktop_app_scalp::MainWindow;

// A history of `count` legs as the system writes them: two legs per group, a group every 45 to
// 135 minutes of GMT+7 time from 2024-01-02, results about 55 % wins, 35 % losses, 10 % break-evens.
std::string history_text(int count) {
    std::mt19937 random(20250722);
    std::uniform_int_distribution<int> gap_minutes(45, 135), kind(0, 99), pips_tenths(5, 400);
    core::LocalTime closed = core::make_local(2024, 1, 2, 8, 0, 0);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) closed += std::chrono::minutes{gap_minutes(random)};
        const int k = kind(random);
        const std::string result = k < 55 ? "WIN" : k < 90 ? "LOSS" : "BREAKEVEN";
        const double pips = result == "WIN" ? pips_tenths(random) / 10.0 : result == "LOSS" ? -pips_tenths(random) / 10.0 : 0.0;
        trade_history::TradeLegRecord r;
        r.id = trade_history::new_uuid4();
        r.symbol = "XAUUSD";
        r.direction = i % 4 < 2 ? "BUY" : "SELL";
        const double entry = 2300.0 + (i % 500) * 0.37;
        r.entry_price = entry;
        r.sl = entry - 4.5;
        (i % 2 == 0 ? r.tp1 : r.tp2) = entry + (i % 2 == 0 ? 6.0 : 12.0);
        r.opened_at = core::iso_seconds(closed - std::chrono::minutes{20});
        r.closed_at = core::iso_seconds(closed + std::chrono::minutes{i % 2 == 0 ? 0 : 7});
        r.probability = 72.4;
        r.confidence = 68.0;
        r.quality_tier = "A";
        r.reasons = {"H1 xu hướng tăng", "M5 phá vỡ cấu trúc (BOS)", "Vùng cầu M15"};
        r.hits = {{"trend", "H1", "BUY", 3.0}, {"bos", "M5", "BUY", 1.5}, {"zone", "M15", "BUY", 2.0}};
        r.hit_tp1 = i % 2 == 0;
        r.leg = i % 2 == 0 ? "tp1" : "tp2";
        r.close_reason = result == "WIN" ? (i % 2 == 0 ? "TP1_HIT" : "TP2_HIT") : result == "LOSS" ? "SL_HIT" : "BREAKEVEN_HIT";
        r.result = result;
        r.pips = pips;
        r.weighted_pips = pips / 2;
        r.source = "real";
        text += core::json_inline(trade_history::to_json(r)) + "\n";
    }
    return text;
}

// A working folder holding a history of `legs` legs (written once per size); the process stays
// in the folder of the last call.
void enter_history_folder(int legs) {
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("solvane_bench_window_" + std::to_string(::getpid()));
    const std::filesystem::path folder = root / std::to_string(legs);
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
        core::write_file_atomic(folder / trade_history::HISTORY_FILE, history_text(legs));
    }
    std::filesystem::current_path(folder);
}

void remove_history_folders() {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("solvane_bench_window_" + std::to_string(::getpid()));
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Lays out and paints one tab page as the screen would.
void paint_tab(MainWindow& window, int index) {
    window.tabs->setCurrentIndex(index);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.tabs->currentWidget()->grab());
}

std::unique_ptr<MainWindow> open_window() {
    auto window = std::make_unique<MainWindow>([] { return scan::ScanResult::of("no_setup"); });
    window->resize(1366, 768);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

// Printed lines (the window's own notes) are kept out of the report.
class Quiet final : public core::PrintSink {
public:
    void write(std::string_view) override {}
};

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Opening the window on the history: construction (its first refresh included), first layout
// and paint of the history tab, then of the statistics tab. Arg(0) is the same window with no
// history: the difference is the history's share.
void BM_OpenWindow(benchmark::State& state) {
    enter_history_folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto window = open_window();
        paint_tab(*window, 0);
        paint_tab(*window, 1);
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWindow)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Repetitions(12)->ComputeStatistics("min", minimum);

// Reading the history file alone (the records module), for comparison with the rebuild.
void BM_LoadHistory(benchmark::State& state) {
    enter_history_folder(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(trade_history::load_history());
}
BENCHMARK(BM_LoadHistory)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
    ->Repetitions(12)->ComputeStatistics("min", minimum);

// One rebuild of both tabs from an unchanged history file (what follows every scan cycle).
void BM_RefreshUnchanged(benchmark::State& state) {
    enter_history_folder(static_cast<int>(state.range(0)));
    auto window = open_window();
    paint_tab(*window, 1);
    for (auto _ : state) window->_refresh_history_and_stats();
}
BENCHMARK(BM_RefreshUnchanged)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
    ->Repetitions(12)->ComputeStatistics("min", minimum);

// The same rebuild and the repaint of the tab on screen (statistics, with the chart, or history).
void BM_RefreshUnchangedPainted(benchmark::State& state) {
    enter_history_folder(10000);
    auto window = open_window();
    const int tab = static_cast<int>(state.range(0));
    paint_tab(*window, tab);
    for (auto _ : state) {
        window->_refresh_history_and_stats();
        paint_tab(*window, tab);
    }
}
BENCHMARK(BM_RefreshUnchangedPainted)->ArgName("tab")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5)->Repetitions(12)->ComputeStatistics("min", minimum);

// One tick of the three-second refresh timer (trade panel, connection, clock) beside a long
// history: the timer does not touch the history tabs.
void BM_ThreeSecondTick(benchmark::State& state) {
    enter_history_folder(static_cast<int>(state.range(0)));
    auto window = open_window();
    QTimer* timer = window->ui_timer;
    for (auto _ : state) {
        QTimerEvent tick(timer->timerId());
        QCoreApplication::sendEvent(timer, &tick);
    }
}
BENCHMARK(BM_ThreeSecondTick)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)
    ->ComputeStatistics("min", minimum);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The style of the real window: item views and buttons cost what they cost on screen.
    QApplication::setStyle(QStringLiteral("Fusion"));
    app.setStyleSheet(desktop_app_scalp::STYLESHEET());
    // A connected scripted terminal with gold and no price: the window's terminal calls answer at once.
    auto terminal = std::make_shared<testing::FakeTerminal>();
    terminal->symbols["XAUUSD"] = testing::FakeTerminal::gold("XAUUSD");
    mt5::set_terminal(terminal);
    core::set_print_sink(std::make_shared<Quiet>());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_history_folders();
    return 0;
}
