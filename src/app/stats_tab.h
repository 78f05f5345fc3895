// The "Thống kê" tab: the overall line, the day / week / month tables and the cumulative-pips
// chart, all from one reading of the history.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "records/trade_history.h"

class QLabel;
class QTableWidget;

namespace solvane::desktop_app_scalp {

class PipsChart;

class StatsTab final : public QWidget {
    Q_OBJECT

public:
    explicit StatsTab(QWidget* parent = nullptr);

    // Shows the statistics of these records (the whole history, in file order).
    void show_history(const std::vector<trade_history::TradeLegRecord>& records);

    QLabel* overall_label = nullptr;
    std::map<QString, QTableWidget*> stats_tables;  // "day", "week", "month"
    PipsChart* pips_chart = nullptr;
};

}  // namespace solvane::desktop_app_scalp
