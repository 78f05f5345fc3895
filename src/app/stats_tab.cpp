#include "app/stats_tab.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/pips_chart.h"
#include "app/text_forms.h"
#include "app/theme.h"
#include "core/numfmt.h"
#include "records/trade_stats.h"

namespace solvane::desktop_app_scalp {
namespace {

const char* const OVERALL_STYLE = "color: {ACCENT_GOLD}; font-weight: 700; padding: 6px 2px;";

// The period tables in their inner tabs, in this order.
const std::pair<const char*, const char*> PERIOD_TABS[] = {
    {"day", "Theo ngày"}, {"week", "Theo tuần"}, {"month", "Theo tháng"}};

const QString PERIOD_HEADERS[] = {QStringLiteral("Kỳ"), QStringLiteral("Số lệnh"), QStringLiteral("Thắng/Thua/Hoà"),
                                  QStringLiteral("Tỷ lệ thắng"), QStringLiteral("Pip")};

QTableWidget* period_table() {
    auto* table = new QTableWidget(0, 5);
    table->setHorizontalHeaderLabels(QStringList(std::begin(PERIOD_HEADERS), std::end(PERIOD_HEADERS)));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(false);
    return table;
}

void fill_period_table(QTableWidget* table, const std::vector<trade_stats::PeriodSummary>& rows) {
    table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const trade_stats::PeriodSummary& s = rows[static_cast<std::size_t>(i)];
        const QString cells[5] = {
            text_of(s.period),
            QString::number(s.trades),
            QStringLiteral("%1/%2/%3").arg(s.wins).arg(s.losses).arg(s.breakevens),
            text_of(core::format_real(s.win_rate) + "%"),
            text_of(core::format_signed1(s.pips)),
        };
        for (int column = 0; column < 5; ++column) table->setItem(i, column, new QTableWidgetItem(cells[column]));
    }
}

}  // namespace

StatsTab::StatsTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 4);  // the tab's height is scarce on a laptop screen
    layout->setSpacing(0);
    overall_label = new QLabel(QStringLiteral("—"));
    overall_label->setStyleSheet(with_palette(QString::fromUtf8(OVERALL_STYLE)));
    layout->addWidget(overall_label);

    auto* periods = new QTabWidget();
    for (const auto& [key, title] : PERIOD_TABS) {
        QTableWidget* table = period_table();
        stats_tables[QString::fromLatin1(key)] = table;
        periods->addTab(table, QString::fromUtf8(title));
    }
    // Wide enough for every header in its equal share (bold, 6px padding on each side), the
    // scroll bar and the frames.
    QFont header_font = periods->font();
    header_font.setBold(true);
    const QFontMetrics header_metrics(header_font);
    int widest = 0;
    for (const QString& header : PERIOD_HEADERS) widest = std::max(widest, header_metrics.horizontalAdvance(header));
    periods->setMinimumWidth(static_cast<int>(std::size(PERIOD_HEADERS)) * (widest + 16) + 24);
    periods->setMinimumHeight(80);  // the tab bar, the header and a row: the window fits a laptop screen
    pips_chart = new PipsChart();

    // The tables and the chart side by side: each keeps the tab's whole height, which is small
    // on a laptop screen.
    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(periods);
    split->addWidget(pips_chart);
    split->setStretchFactor(0, 5);
    split->setStretchFactor(1, 6);
    split->setSizes({500, 600});  // shares of the width: the tables' five columns keep their texts whole
    layout->addWidget(split, 1);
}

void StatsTab::show_history(const std::vector<trade_history::TradeLegRecord>& records) {
    const trade_stats::OverallSummary overall = trade_stats::overall_summary(records);
    if (overall.trades == 0) {
        overall_label->setText(QStringLiteral("Tổng quan: chưa có lệnh nào đã đóng."));
    } else {
        overall_label->setText(QStringLiteral("Tổng quan: %1 lệnh | Thắng %2 / Thua %3 / Hoà %4 (%5%) | Tổng pip: %6")
                                   .arg(overall.trades)
                                   .arg(overall.wins)
                                   .arg(overall.losses)
                                   .arg(overall.breakevens)
                                   .arg(text_of(core::format_real(overall.win_rate)))
                                   .arg(text_of(core::format_signed1(overall.pips))));
    }
    for (const auto& [key, title] : PERIOD_TABS)
        fill_period_table(stats_tables.at(QString::fromLatin1(key)), trade_stats::summarize(records, key));
    pips_chart->show_history(records);
}

}  // namespace solvane::desktop_app_scalp
