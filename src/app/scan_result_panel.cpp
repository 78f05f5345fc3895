#include "app/scan_result_panel.h"

#include <QLabel>
#include <optional>
#include <utility>

#include "app/desktop_app_scalp.h"
#include "app/labels.h"
#include "app/text_forms.h"
#include "core/clock.h"
#include "core/numfmt.h"

namespace solvane::desktop_app_scalp {
namespace {

const QString DASH = QStringLiteral("—");

const std::pair<const char*, const char*> SCAN_RESULT_ROWS[] = {
    {"time", "Thời gian"},      {"status", "Kết quả quét"},  {"direction", "Hướng"},
    {"probability", "Xác suất"}, {"confidence", "Độ tin cậy"}, {"quality", "Chất lượng"},
};

QString percent_text(const std::optional<double>& value) {
    return value ? text_of(core::format_real(*value) + "%") : DASH;
}

}  // namespace

ScanResultPanel::ScanResultPanel(QWidget* parent) : QGroupBox(QStringLiteral("Tín hiệu quét gần nhất"), parent) {
    add_panel_rows(this, SCAN_RESULT_ROWS, labels);
}

void ScanResultPanel::show_result(const scan::ScanResult& result) {
    labels.at(QStringLiteral("time"))->setText(text_of(core::format_time(core::now_local(), "%H:%M:%S")));
    labels.at(QStringLiteral("status"))->setText(scan_status_text(result.status));
    labels.at(QStringLiteral("direction"))->setText(result.direction ? text_of(*result.direction) : DASH);
    labels.at(QStringLiteral("probability"))->setText(percent_text(result.probability));
    labels.at(QStringLiteral("confidence"))->setText(percent_text(result.confidence));
    labels.at(QStringLiteral("quality"))->setText(result.quality ? text_of(*result.quality) : DASH);
}

}  // namespace solvane::desktop_app_scalp
